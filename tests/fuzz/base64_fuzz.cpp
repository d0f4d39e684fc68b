// Base64: any text decodes or fails with a text; what decodes encodes and
// decodes back to the same bytes, and any bytes survive an encoding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base64/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto decoded = decodeBase64(input)) {
    auto again = decodeBase64(encodeBase64(*decoded));
    if (!again || *again != *decoded) std::abort();
  }
  auto roundTrip = decodeBase64(encodeBase64(input));
  if (!roundTrip || *roundTrip != input) std::abort();
  return 0;
}
