// Request bodies into every record: the first byte picks the record (and
// whether the body is read in place or copied), the rest is the body. A body
// that decodes is validated and encoded, and its encoding must decode again to
// the same encoding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/json.h"
#include "validator/validator.h"

namespace kestrova {
namespace {

template <typename Record>
void decodeEncodeDecode(std::string_view body, bool inPlace) {
  // The server hands bodies over with spare room behind them, so most are
  // parsed without a copy: both ways are tried.
  std::string held;
  if (inPlace) held.reserve(body.size() + kJsonPadding);
  held.assign(body);
  Record record;
  if (!decodeJson(held, record, held.capacity() - held.size())) return;
  (void)ValidateStruct(record);
  const std::string encoded = toJson(record);
  Record again;
  auto decoded = decodeJson(encoded, again);
  if (!decoded || toJson(again) != encoded) std::abort();
}

using Decode = void (*)(std::string_view, bool);
constexpr Decode kRecords[] = {
    decodeEncodeDecode<StandbyData>,     decodeEncodeDecode<WaitData>,
    decodeEncodeDecode<AlertData>,       decodeEncodeDecode<PaymentData>,
    decodeEncodeDecode<GateInData>,      decodeEncodeDecode<GateOutData>,
    decodeEncodeDecode<IndicatorData>,   decodeEncodeDecode<ConfigData>,
    decodeEncodeDecode<SignalingData>,   decodeEncodeDecode<ErrorResponse>,
    decodeEncodeDecode<SuccessResponse>,
};
constexpr std::size_t kRecordCount = sizeof kRecords / sizeof kRecords[0];

}  // namespace
}  // namespace kestrova

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  kestrova::kRecords[(data[0] & 0x7f) % kestrova::kRecordCount](body, data[0] & 0x80);
  return 0;
}
