/*
 * Escapes each message and writes it to standard error through one spdlog logger, made on first
 * use. logFatal goes through logLine as well, so its text is escaped the same way before the
 * process ends.
 */
#include "log/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "base/utf8.h"

namespace kestrova {
namespace {

spdlog::logger& logger() {
  // A local static is initialised once even when several threads log first at the same moment.
  static std::shared_ptr<spdlog::logger> instance = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto created = std::make_shared<spdlog::logger>("kestrova", std::move(sink));
    created->set_pattern("%Y/%m/%d %H:%M:%S %v");
    created->set_level(spdlog::level::trace);
    created->flush_on(spdlog::level::trace);
    return created;
  }();
  return *instance;
}

bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); }

void appendEscape(std::string& out, const char* prefix, unsigned value) {
  constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8::Decoded d = utf8::decodeAt(text, pos);
    auto byte = static_cast<unsigned char>(text[pos]);
    // A genuine U+FFFD takes three bytes in UTF-8, so the length test lets it through unchanged.
    if (d.rune == utf8::kReplacement && d.length == 1 && byte >= 0x80) {
      appendEscape(out, "\\x", byte);  // not UTF-8: a lone byte some terminals act on
    } else if (!isControl(d.rune)) {
      out.append(text.substr(pos, d.length));
    } else if (d.rune == '\n') {
      out += "\\n";
    } else if (d.rune == '\r') {
      out += "\\r";
    } else if (d.rune == '\t') {
      out += "\\t";
    } else {
      appendEscape(out, d.rune < 0x80 ? "\\x" : "\\u00", d.rune);
    }
    pos += d.length;
  }
  return out;
}

// The message is an argument, not the format, so braces in it stay plain text.
void logLine(std::string_view message) { logger().info("{}", escapeControls(message)); }

void logFatal(std::string_view message) {
  logLine(message);
  logger().flush();
  _exit(1);
}

}  // namespace kestrova
