/*
 * Builds the metrics text by appending to one string in call order. Each sample overload writes
 * the name and labels through beginSample, then its value and the line end. Nothing ties a sample
 * to its family, so callers must call family first and repeat the name.
 */
#include "metrics/exposition.h"

#include <fmt/format.h>

#include <iterator>

namespace kestrova {
namespace {

// HELP texts escape backslash and line feed; label values the double quote
// as well.
void appendEscaped(std::string& out, std::string_view text, bool quoted) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += quoted ? "\\\"" : "\"";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

void Exposition::family(std::string_view name, Type type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  appendEscaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += type == Type::kCounter ? " counter\n" : " gauge\n";
}

void Exposition::beginSample(std::string_view name, std::initializer_list<MetricLabel> labels) {
  text_ += name;
  if (labels.size() > 0) {
    // The separator opens the braces for the first label and is a comma from then on, giving
    // {a="1",b="2"}. Without labels no braces are written.
    char separator = '{';
    for (const auto& label : labels) {
      text_ += separator;
      text_ += label.name;
      text_ += "=\"";
      appendEscaped(text_, label.value, true);
      text_ += '"';
      separator = ',';
    }
    text_ += '}';
  }
  text_ += ' ';
}

// Callers need a value of exactly one of the three types: a plain int converts equally well to
// each, and the call would be ambiguous.
void Exposition::sample(std::string_view name, std::initializer_list<MetricLabel> labels,
                        std::uint64_t value) {
  beginSample(name, labels);
  fmt::format_to(std::back_inserter(text_), "{}\n", value);
}

void Exposition::sample(std::string_view name, std::initializer_list<MetricLabel> labels,
                        std::int64_t value) {
  beginSample(name, labels);
  fmt::format_to(std::back_inserter(text_), "{}\n", value);
}

void Exposition::sample(std::string_view name, std::initializer_list<MetricLabel> labels,
                        double value) {
  beginSample(name, labels);
  fmt::format_to(std::back_inserter(text_), "{}\n", value);
}

}  // namespace kestrova
