#include "records/json.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "base/utf8.h"

namespace kestrova {
namespace {

using detail::DecodeTarget;

// ---------------------------------------------------------------- encoding

constexpr char kHex[] = "0123456789abcdef";

// Sixteen bytes at once, in the compiler's portable vector types (SSE2 here,
// NEON on the kiosk).
using Bytes16 = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kBlock = sizeof(Bytes16);

// Whether any of the sixteen bytes at `at` may need escaping: a control
// character, a byte of a multi-byte sequence, '"', '\\', '<', '>' or '&'.
bool needsEscapeCheck(const char* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  auto flagged =
      (v < 0x20) | (v >= 0x80) | (v == '"') | (v == '\\') | (v == '<') | (v == '>') | (v == '&');
  std::uint64_t halves[2];
  std::memcpy(halves, &flagged, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// ---------------------------------------------------------------- decoding

using simdjson::dom::element;
using simdjson::dom::element_type;

const char* kindName(element_type type) {
  switch (type) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "number";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

// Key comparison that ignores letter case the way the controller's own JSON
// library does: ASCII case, plus the Kelvin sign as k and the long s as s.
std::string foldKey(std::string_view key) {
  std::string folded;
  folded.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    unsigned char c = key[i];
    if (key.substr(i, 3) == "\xE2\x84\xAA") {
      folded += 'k';
      i += 2;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded += 's';
      i += 1;
    } else {
      folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
  }
  return folded;
}

Error typeError(element value, std::string_view record, std::string_view key, const char* want) {
  return Error{"json: cannot unmarshal " + std::string(kindName(value.type())) + " into field " +
               std::string(record) + "." + std::string(key) + " of type " + want};
}

Status readText(element value, std::string& out, std::string_view record, std::string_view key) {
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) return typeError(value, record, key, "string");
  out.assign(text);
  return {};
}

Status assign(element value, const DecodeTarget& field, std::string_view record) {
  const bool isNull = value.is_null();
  return std::visit(
      [&](auto* target) -> Status {
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (isNull) return {};  // a null leaves the text as it was
          return readText(value, *target, record, field.key);
        } else if constexpr (std::is_same_v<T, OptionalText>) {
          if (isNull) {
            target->reset();
            return {};
          }
          std::string text;
          auto read = readText(value, text, record, field.key);
          if (read) *target = std::move(text);
          return read;
        } else if constexpr (std::is_same_v<T, bool>) {
          if (isNull) return {};
          bool flag;
          if (value.get(flag) != simdjson::SUCCESS)
            return typeError(value, record, field.key, "bool");
          *target = flag;
          return {};
        } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
          if (isNull) {
            target->reset();
            return {};
          }
          bool flag;
          if (value.get(flag) != simdjson::SUCCESS)
            return typeError(value, record, field.key, "bool");
          *target = flag;
          return {};
        } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
          if (isNull) {
            target->reset();
            return {};
          }
          std::int64_t number;
          if (value.get(number) != simdjson::SUCCESS) {
            return typeError(value, record, field.key, "int64");
          }
          *target = number;
          return {};
        } else {
          if (isNull) {
            target->reset();
            return {};
          }
          simdjson::dom::array array;
          if (value.get(array) != simdjson::SUCCESS) {
            return typeError(value, record, field.key, "[]string");
          }
          std::vector<std::string> list;
          list.reserve(array.size());
          for (element item : array) {
            std::string text;
            if (!item.is_null()) {
              if (auto read = readText(item, text, record, field.key); !read) return read;
            }
            list.push_back(std::move(text));
          }
          *target = std::move(list);
          return {};
        }
      },
      field.target);
}

// Tells apart a value followed by more data from other structural faults, so
// that the error text names the real cause. The stream's parser is sized for
// the body, not for the default 1 MiB batch: a malformed body of a few bytes
// then costs a few bytes.
bool hasTrailingData(std::string_view padded) {
  simdjson::dom::parser parser;
  simdjson::dom::document_stream stream;
  const std::size_t batch = std::min(padded.size(), simdjson::dom::DEFAULT_BATCH_SIZE);
  if (parser.parse_many(padded.data(), padded.size(), batch).get(stream) != simdjson::SUCCESS) {
    return false;
  }
  std::size_t documents = 0;
  for (auto document : stream) {
    if (document.error() != simdjson::SUCCESS) return documents > 0;
    if (++documents > 1) return true;
  }
  return false;
}

// simdjson refuses some JSON that is well formed: numbers beyond the range of
// a double or a 64-bit integer (NUMBER_ERROR), and \u escapes naming a lone surrogate. Inside
// a member that no field takes, such a value must not fail the body.
bool isRefusedWellFormedValue(simdjson::error_code error) {
  return error == simdjson::NUMBER_ERROR || error == simdjson::STRING_ERROR;
}

std::string_view trimTrailingBlanks(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar alone, whatever the value's size.
bool isJsonNumber(std::string_view token) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < token.size() && isDigit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.' && (++i, !digits())) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks the string literal opening at `at` by the JSON grammar alone (a \u
// escape may name any code unit); gives the end of the literal, or nullptr.
const char* skipStringLiteral(const char* at, const char* end) {
  if (at == end || *at != '"') return nullptr;
  for (++at; at < end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c == '"') return at + 1;
    if (c < 0x20) return nullptr;
    if (c != '\\') continue;
    if (++at == end) return nullptr;
    if (*at == 'u') {
      if (end - at <= 4 || !isHexDigit(at[1]) || !isHexDigit(at[2]) || !isHexDigit(at[3]) ||
          !isHexDigit(at[4])) {
        return nullptr;
      }
      at += 4;
    } else if (std::string_view("\"\\/bfnrt").find(*at) == std::string_view::npos) {
      return nullptr;
    }
  }
  return nullptr;
}

bool isStringToken(std::string_view token) {
  token = trimTrailingBlanks(token);
  return skipStringLiteral(token.data(), token.data() + token.size()) ==
         token.data() + token.size();
}

namespace ondemand = simdjson::ondemand;

// Walks a value that no field takes, checking it by the JSON grammar only.
// The parser's iterator stands one level below `depth` (the document is its
// first), and entering a container takes it one further: the walk stops
// before that reaches the parser's limit, which simdjson only asserts.
simdjson::error_code checkIgnoredValue(ondemand::value value, const char* end, std::size_t depth) {
  if (depth + 2 >= simdjson::DEFAULT_MAX_DEPTH) return simdjson::DEPTH_ERROR;
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case ondemand::json_type::object: {
      ondemand::object object;
      if (auto error = value.get_object().get(object)) return error;
      for (auto member : object) {
        ondemand::field field;
        if (auto error = std::move(member).get(field)) return error;
        if (!skipStringLiteral(field.key().raw() - 1, end)) return simdjson::STRING_ERROR;
        if (auto error = checkIgnoredValue(field.value(), end, depth + 1)) return error;
      }
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::array: {
      ondemand::array array;
      if (auto error = value.get_array().get(array)) return error;
      for (auto item : array) {
        ondemand::value element;
        if (auto error = std::move(item).get(element)) return error;
        if (auto error = checkIgnoredValue(element, end, depth + 1)) return error;
      }
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::string:
      return isStringToken(value.raw_json_token()) ? simdjson::SUCCESS : simdjson::STRING_ERROR;
    case ondemand::json_type::number:
      return isJsonNumber(trimTrailingBlanks(value.raw_json_token())) ? simdjson::SUCCESS
                                                                      : simdjson::NUMBER_ERROR;
    case ondemand::json_type::boolean: {
      bool flag;
      if (!value.get_bool().get(flag)) return simdjson::SUCCESS;
      return value.raw_json_token().front() == 't' ? simdjson::T_ATOM_ERROR
                                                   : simdjson::F_ATOM_ERROR;
    }
    case ondemand::json_type::null: {
      bool isNull;
      if (auto error = value.is_null().get(isNull)) return error;
      return isNull ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::TAPE_ERROR;
}

// The raw text of a value, whatever its type.
simdjson::simdjson_result<std::string_view> rawValue(ondemand::value value) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == ondemand::json_type::object) {
    ondemand::object object;
    if (auto error = value.get_object().get(object)) return error;
    return object.raw_json();
  }
  if (type == ondemand::json_type::array) {
    ondemand::array array;
    if (auto error = value.get_array().get(array)) return error;
    return array.raw_json();
  }
  return value.raw_json_token();
}

Error invalidJson(simdjson::error_code error) {
  return Error{std::string("invalid JSON: ") + simdjson::error_message(error)};
}

// The field a key names: an exact match first, else one that ignores letter
// case. `foldedKeys` caches the fields' folded keys for one body.
const DecodeTarget* findTarget(std::string_view key, std::span<const DecodeTarget> fields,
                               std::vector<std::string>& foldedKeys) {
  for (const DecodeTarget& field : fields) {
    if (field.key == key) return &field;
  }
  if (foldedKeys.empty()) {
    for (const DecodeTarget& field : fields) foldedKeys.push_back(foldKey(field.key));
  }
  const std::string folded = foldKey(key);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (foldedKeys[i] == folded) return &fields[i];
  }
  return nullptr;
}

// The object in `padded` rewritten with only the members that a field takes,
// every other member checked by the JSON grammar alone. `refusal`: what to
// answer when the root is no object.
Result<std::string> keepTakenMembers(std::string_view padded, std::span<const DecodeTarget> fields,
                                     Error refusal) {
  ondemand::parser parser;
  ondemand::document document;
  const simdjson::padded_string_view input(padded.data(), padded.size(),
                                           padded.size() + simdjson::SIMDJSON_PADDING);
  if (auto error = parser.iterate(input).get(document)) return invalidJson(error);
  ondemand::object object;
  if (document.get_object().get(object)) return refusal;
  const char* end = padded.data() + padded.size();
  std::vector<std::string> foldedKeys;
  std::string kept = "{";
  for (auto member : object) {
    ondemand::field field;
    if (auto error = std::move(member).get(field)) return invalidJson(error);
    // The raw key first: unescaping consumes it.
    const char* rawKey = field.key().raw() - 1;
    std::string_view key;
    const DecodeTarget* target = nullptr;
    if (!field.unescaped_key().get(key)) {
      target = findTarget(key, fields, foldedKeys);
    } else if (!skipStringLiteral(rawKey, end)) {
      return invalidJson(simdjson::STRING_ERROR);
    }
    if (!target) {
      if (auto error = checkIgnoredValue(field.value(), end, 1)) return invalidJson(error);
      continue;
    }
    std::string_view raw;
    if (auto error = rawValue(field.value()).get(raw)) return invalidJson(error);
    if (kept.size() > 1) kept += ',';
    appendJsonString(kept, key);
    kept += ':';
    kept += raw;
  }
  const char* after;
  if (document.current_location().get(after) == simdjson::SUCCESS) {
    return Error{"invalid JSON: unexpected data after the top-level value"};
  }
  kept += '}';
  return kept;
}

// Each thread keeps its parser and its buffers between requests, unless a
// body left them bigger than this.
constexpr std::size_t kKeptParserCapacity = 16u << 20;

class ParserLease {
 public:
  ParserLease() = default;
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  ~ParserLease() {
    if (parser_.capacity() > kKeptParserCapacity) parser_ = simdjson::dom::parser{};
  }
  simdjson::dom::parser& operator*() { return parser_; }

 private:
  static thread_local simdjson::dom::parser parser_;
};
thread_local simdjson::dom::parser ParserLease::parser_;

}  // namespace

namespace detail {

Status decodeObject(std::string_view body, std::size_t spare, std::string_view record,
                    std::span<const DecodeTarget> fields) {
  // The parser reads up to kJsonPadding bytes past the end: a body with that
  // much spare room is read in place, any other is copied first.
  static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);
  simdjson::padded_string copy;
  std::string_view text = body;
  if (spare < kJsonPadding) {
    copy = simdjson::padded_string(body);
    text = copy;
  }
  ParserLease lease;
  simdjson::dom::parser& parser = *lease;
  element root;
  auto error = parser.parse(text.data(), text.size(), false).get(root);
  if (error == simdjson::UTF8_ERROR) {
    // Ill-formed UTF-8 in a text is taken as U+FFFD rather than refused.
    copy = simdjson::padded_string(utf8::sanitize(body));
    text = copy;
    error = parser.parse(text.data(), text.size(), false).get(root);
  }
  if (isRefusedWellFormedValue(error)) {
    auto kept = keepTakenMembers(text, fields, invalidJson(error));
    if (!kept) return Error{kept.error()};
    copy = simdjson::padded_string(*kept);
    text = copy;
    error = parser.parse(text.data(), text.size(), false).get(root);
  }
  if (error == simdjson::EMPTY) return Error{"request body is empty"};
  if (error == simdjson::TAPE_ERROR && hasTrailingData(text)) {
    return Error{"invalid JSON: unexpected data after the top-level value"};
  }
  if (error) return invalidJson(error);

  if (root.is_null()) return {};
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    return Error{"json: cannot unmarshal " + std::string(kindName(root.type())) + " into " +
                 std::string(record)};
  }
  std::vector<std::string> foldedKeys;
  for (auto [key, value] : object) {
    const DecodeTarget* match = findTarget(key, fields, foldedKeys);
    if (!match) continue;
    if (auto assigned = assign(value, *match, record); !assigned) return assigned;
  }
  return {};
}

}  // namespace detail

void appendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  auto flush = [&](std::size_t end) { out.append(text.data() + start, end - start); };
  for (std::size_t pos = 0; pos < text.size();) {
    // Pictures arrive as megabytes of Base64: skip clean runs a block at a time.
    if (pos + kBlock <= text.size() && !needsEscapeCheck(text.data() + pos)) {
      pos += kBlock;
      continue;
    }
    unsigned char c = text[pos];
    if (c >= 0x80) {
      utf8::Decoded d = utf8::decodeAt(text, pos);
      if (d.length == 1 || d.rune == 0x2028 || d.rune == 0x2029) {
        flush(pos);
        out += d.length == 1 ? "\\ufffd" : d.rune == 0x2028 ? "\\u2028" : "\\u2029";
        start = pos + d.length;
      }
      pos += d.length;
      continue;
    }
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      default:
        break;
    }
    if (escape || c < 0x20 || c == '<' || c == '>' || c == '&') {
      flush(pos);
      if (escape) {
        out += escape;
      } else {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      start = pos + 1;
    }
    ++pos;
  }
  flush(text.size());
  out += '"';
}

}  // namespace kestrova
