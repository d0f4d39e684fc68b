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

namespace kestrova {

// Appends `text` as a JSON string literal (with quotes) to `out`.
void appendJsonString(std::string& out, std::string_view text);

std::string toJson(const ErrorResponse&);
std::string toJson(const SuccessResponse&);
std::string toJson(const StandbyData&);
std::string toJson(const WaitData&);
std::string toJson(const AlertData&);
std::string toJson(const PaymentData&);
std::string toJson(const GateInData&);
std::string toJson(const GateOutData&);
std::string toJson(const IndicatorData&);
std::string toJson(const ConfigData&);

// Decodes `body` into `record`, which the caller creates fresh; on failure the
// error text is the decoder's message and `record` must not be used. `spare`:
// how many bytes past the end of `body` may be read (a string's spare
// capacity); with kJsonPadding or more the body is parsed without a copy.
inline constexpr std::size_t kJsonPadding = 64;
Result<bool> decodeJson(std::string_view body, StandbyData& record, std::size_t spare = 0);
Result<bool> decodeJson(std::string_view body, WaitData& record, std::size_t spare = 0);
Result<bool> decodeJson(std::string_view body, AlertData& record, std::size_t spare = 0);
Result<bool> decodeJson(std::string_view body, PaymentData& record, std::size_t spare = 0);
Result<bool> decodeJson(std::string_view body, GateInData& record, std::size_t spare = 0);
Result<bool> decodeJson(std::string_view body, GateOutData& record, std::size_t spare = 0);
Result<bool> decodeJson(std::string_view body, ConfigData& record, std::size_t spare = 0);

}  // namespace kestrova
