#include "base64/base64.h"

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <cstdint>

namespace kestrova {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

Error illegalAt(std::size_t offset) {
  return Error{fmt::format("illegal base64 data at input byte {}", offset)};
}

}  // namespace

// Works through the text in quanta of four symbols. A quantum may end early
// only with padding: "xx==" or "xxx=", and nothing but line breaks may follow
// it. The offset reported is that of the character that cannot stand where it
// is; a text that stops inside a quantum reports where that quantum began, and
// "xx=" followed by anything but "=" reports the first "=".
Result<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t i = 0;
  auto skipLineBreaks = [&] {
    while (i < text.size() && isLineBreak(text[i])) ++i;
  };
  for (;;) {
    std::uint32_t quantum = 0;
    int symbols = 0;
    while (symbols < 4) {
      skipLineBreaks();
      if (i == text.size()) {
        if (symbols == 0) return out;
        return illegalAt(text.size() - symbols);
      }
      const char c = text[i];
      if (c == '=') {
        // Padding may stand only in the third or fourth place.
        if (symbols < 2) return illegalAt(i);
        ++i;
        if (symbols == 2) {
          skipLineBreaks();
          if (i == text.size()) return illegalAt(text.size());
          if (text[i] != '=') return illegalAt(i - 1);
          ++i;
        }
        skipLineBreaks();
        if (i != text.size()) return illegalAt(i);
        quantum <<= 6 * (4 - symbols);
        out.push_back(static_cast<char>(quantum >> 16));
        if (symbols == 3) out.push_back(static_cast<char>((quantum >> 8) & 0xff));
        return out;
      }
      const std::int8_t value = kDecodeTable[static_cast<unsigned char>(c)];
      if (value == kInvalid) return illegalAt(i);
      quantum = (quantum << 6) | static_cast<std::uint32_t>(value);
      ++symbols;
      ++i;
    }
    out.push_back(static_cast<char>(quantum >> 16));
    out.push_back(static_cast<char>((quantum >> 8) & 0xff));
    out.push_back(static_cast<char>(quantum & 0xff));
  }
}

std::string encodeBase64(std::string_view data) {
  // GLib's bound for one step plus the closing quantum.
  std::string out((data.size() / 3 + 1) * 4 + 4, '\0');
  gint state = 0;
  gint save = 0;
  gsize written = g_base64_encode_step(reinterpret_cast<const guchar*>(data.data()), data.size(),
                                       FALSE, out.data(), &state, &save);
  written += g_base64_encode_close(FALSE, out.data() + written, &state, &save);
  out.resize(written);
  return out;
}

}  // namespace kestrova
