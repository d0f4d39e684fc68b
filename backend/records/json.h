#pragma once
// The one JSON form of every record: encoding (compact, keys in record order,
// the omission rules, "<" ">" "&" U+2028 U+2029 escaped, invalid UTF-8 as
// U+FFFD) and decoding of request bodies (exact key match first, else
// case-insensitive; unknown keys ignored; last duplicate wins; null leaves a
// text empty and an optional absent; wrong types, malformed JSON, trailing
// data and empty bodies fail with the decoder's error text).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "records/fields.h"
#include "records/records.h"

namespace kestrova {

// Appends `text` as a JSON string literal (with quotes) to `out`.
void appendJsonString(std::string& out, std::string_view text);

inline constexpr std::size_t kJsonPadding = 64;

namespace detail {

// Writes one JSON object, a field at a time.
class ObjectWriter {
 public:
  // `textBytes`: about how long the texts are, so that big payloads are
  // written into one buffer.
  explicit ObjectWriter(std::size_t textBytes = 0) {
    out_.reserve(textBytes + 256);
    out_ += '{';
  }

  // One field, by the type of its member; absent optionals are left out, and
  // so are empty values of fields marked to omit them.
  void write(std::string_view key, const std::string& value, bool omitEmpty) {
    if (omitEmpty && value.empty()) return;
    writeKey(key);
    appendJsonString(out_, value);
  }
  void write(std::string_view key, const OptionalText& value, bool omitEmpty) {
    if (value) write(key, *value, omitEmpty);
  }
  void write(std::string_view key, bool value, bool omitEmpty) {
    if (omitEmpty && !value) return;
    writeKey(key);
    out_ += value ? "true" : "false";
  }
  void write(std::string_view key, const std::optional<bool>& value, bool omitEmpty) {
    if (value) write(key, *value, omitEmpty);
  }
  void write(std::string_view key, const std::optional<std::int64_t>& value, bool) {
    if (!value) return;
    writeKey(key);
    out_ += std::to_string(*value);
  }
  void write(std::string_view key, const std::optional<std::vector<std::string>>& values,
             bool omitEmpty) {
    if (!values || (omitEmpty && values->empty())) return;
    writeKey(key);
    out_ += '[';
    for (std::size_t i = 0; i < values->size(); ++i) {
      if (i) out_ += ',';
      appendJsonString(out_, (*values)[i]);
    }
    out_ += ']';
  }

  std::string finish() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void writeKey(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  std::string out_;
  bool first_ = true;
};

// Where a decoded value goes: a JSON key and the member it fills.
struct DecodeTarget {
  std::string_view key;
  std::variant<std::string*, OptionalText*, bool*, std::optional<bool>*,
               std::optional<std::int64_t>*, std::optional<std::vector<std::string>>*>
      target;
};

// Decodes a JSON object into `fields`; see decodeJson.
Status decodeObject(std::string_view body, std::size_t spare, std::string_view record,
                    std::span<const DecodeTarget> fields);

}  // namespace detail

// The JSON form of any record with a field table (fields.h).
template <typename Record>
std::string toJson(const Record& record) {
  // Pictures make some records megabytes long: size the buffer once.
  std::size_t textBytes = 0;
  forEachField<Record>([&](const auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record.*field.member)>,
                                 std::string>) {
      textBytes += (record.*field.member).size();
    }
  });
  detail::ObjectWriter writer(textBytes);
  forEachField<Record>(
      [&](const auto& field) { writer.write(field.key, record.*field.member, field.omitEmpty); });
  return writer.finish();
}

// Decodes `body` into `record`, which the caller creates fresh; on failure the
// error text is the decoder's message and `record` must not be used. `spare`:
// how many bytes past the end of `body` may be read (a string's spare
// capacity); with kJsonPadding or more the body is parsed without a copy.
template <typename Record>
Status decodeJson(std::string_view body, Record& record, std::size_t spare = 0) {
  constexpr std::size_t count = std::tuple_size_v<decltype(RecordFields<Record>::list)>;
  std::array<detail::DecodeTarget, count> targets;
  std::size_t next = 0;
  forEachField<Record>([&](const auto& field) {
    targets[next++] = {field.key, &(record.*field.member)};
  });
  return detail::decodeObject(body, spare, RecordFields<Record>::name, targets);
}

}  // namespace kestrova
