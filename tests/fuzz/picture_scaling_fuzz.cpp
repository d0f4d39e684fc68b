// Camera pictures made as small as their tiles: a controller's JPEG bytes go
// through JPEG's scaled decoding and are encoded again. The first two bytes
// are the tile's width, the rest the picture.
#include <cstdint>
#include <string_view>

#include "pictures/scaling.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int width = (data[0] << 8 | data[1]) & 0x0fff;
  const std::string_view jpeg(reinterpret_cast<const char*>(data + 2), size - 2);
  (void)kestrova::jpegScaledDownTo(jpeg, width);
  return 0;
}
