#pragma once
// Image inlining: a picture URL whose host is a literal IP address is fetched
// here and replaced by a data URL holding the picture, so the page never has
// to reach such hosts itself. Everything else passes unchanged.
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/records.h"

namespace kestrova {

// What one configuration may inline, its ads pictures and its logo together:
// every picture becomes a third larger as Base64 and is held by the program,
// sent to the page and kept there. Beyond either bound a URL stays as sent.
inline constexpr std::size_t kMaxInlinedPictures = 16;
inline constexpr std::size_t kMaxInlinedBytes = 32u * 1024 * 1024;  // picture bytes

// What is left of a configuration's inlining bounds.
struct InlineAllowance {
  std::size_t pictures = kMaxInlinedPictures;
  std::size_t bytes = kMaxInlinedBytes;
};

// Inlines, in place, the ads pictures and the logo, within one allowance.
// Blocks for the downloads.
void ProcessConfigData(ConfigData& config);
// Same length and order; every IP-based URL that downloads becomes a data URL.
std::vector<std::string> ProcessAdsSource(const std::vector<std::string>& sources);
std::vector<std::string> ProcessAdsSource(const std::vector<std::string>& sources,
                                          InlineAllowance& allowance);
// A non-empty IP-based URL becomes a data URL; anything else comes back as is.
std::string ProcessIconURL(const std::string& url);
std::string ProcessIconURL(const std::string& url, InlineAllowance& allowance);

// Downloads `url` (see downloadPicture) and returns "data:<type>;base64,<bytes>".
Result<std::string> fetchBinaryFromURL(const std::string& url);

}  // namespace kestrova
