#pragma once
// The one JSON form of every record: encoding (compact, keys in record order,
// the omission rules, "<" ">" "&" U+2028 U+2029 escaped, invalid UTF-8 as
// U+FFFD) and decoding of request bodies (exact key match first, else
// case-insensitive; unknown keys ignored; last duplicate wins; null leaves a
// text empty and an optional absent; wrong types, malformed JSON, trailing
// data and empty bodies fail with the decoder's error text).
#include <string>
#include <string_view>

#include "records.h"
#include "result.h"
#include "signaling.h"

namespace kestrova {

// Appends `text` as a JSON string literal (with quotes) to `out`.
void appendJsonString(std::string& out, std::string_view text);

// The JSON form of any record that has a field table (fields.h).
template <typename Record>
std::string toJson(const Record& record);

// Decodes `body` into `record`, which the caller creates fresh; on failure the
// error text is the decoder's message and `record` must not be used. `spare`:
// how many bytes past the end of `body` may be read (a string's spare
// capacity); with kJsonPadding or more the body is parsed without a copy.
inline constexpr std::size_t kJsonPadding = 64;
template <typename Record>
Status decodeJson(std::string_view body, Record& record, std::size_t spare = 0);

}  // namespace kestrova
