// Picture inlining's checks on what a controller sends: whether a URL names
// its host by IP address, and whether a body's leading bytes are a picture.
#include <cstdint>
#include <string_view>

#include "pictures/sniffing.h"
#include "pictures/url_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)kestrova::isIPBasedURL(input);
  (void)kestrova::isPicture(input);
  return 0;
}
