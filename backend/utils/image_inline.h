#pragma once
// Image inlining: a picture URL whose host is a literal IP address is fetched
// here and replaced by a data URL holding the picture, so the page never has
// to reach such hosts itself. Everything else passes unchanged.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "result.h"

namespace kestrova {

// Pictures larger than this are not inlined (the request body limit).
inline constexpr std::size_t kMaxPictureBytes = 50u * 1024 * 1024;

// Inlines, in place, the ads pictures and the logo. Blocks for the downloads.
void ProcessConfigData(ConfigData& config);
// Same length and order; every IP-based URL that downloads becomes a data URL.
std::vector<std::string> ProcessAdsSource(const std::vector<std::string>& sources);
// A non-empty IP-based URL becomes a data URL; anything else comes back as is.
std::string ProcessIconURL(const std::string& url);

// Downloads `url` (10 s for the whole exchange, at most 10 redirects, http and
// https only, no proxy, a connection of its own, status exactly 200) and
// returns "data:<type>;base64,<bytes>".
Result<std::string> fetchBinaryFromURL(const std::string& url);
// Whether `text` parses as a URL whose host is a literal IPv4 or IPv6 address.
bool isIPBasedURL(std::string_view text);

}  // namespace kestrova
