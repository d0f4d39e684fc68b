// config.yaml: any text decodes into the settings or fails with a text.
#include <cstdint>
#include <string>

#include "app/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrova::Config config = kestrova::serviceDefaults();
  (void)kestrova::decodeConfig(std::string(reinterpret_cast<const char*>(data), size), config);
  return 0;
}
