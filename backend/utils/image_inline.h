#pragma once
// Image inlining: a picture URL whose host is a literal IP address is fetched
// here and replaced by a data URL holding the picture, so the page never has
// to reach such hosts itself. Everything else passes unchanged.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "result.h"

namespace kestrova {

// Pictures larger than this are not inlined (the request body limit).
inline constexpr std::size_t kMaxPictureBytes = 50u * 1024 * 1024;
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

// The time limit of one whole download: 10 s. Tests shorten it to see the
// limit at work without waiting for it.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit{10'000};
void setDownloadTimeLimit(std::chrono::milliseconds limit);

// A downloaded picture and its media type (see fetchBinaryFromURL).
struct Picture {
  std::string bytes;
  std::string mediaType;
};

// Downloads the picture at `url` with the settings of fetchBinaryFromURL, at
// most kMaxPictureBytes of it: a longer body is cut off and refused.
Result<Picture> downloadPicture(const std::string& url);

// Downloads `url` (the time limit for the whole exchange, at most 10 redirects, http and
// https only, no proxy, a connection of its own, status exactly 200) and
// returns "data:<type>;base64,<bytes>". Only pictures are kept (isPicture);
// <type> is the response's Content-Type when it is a well-formed media type,
// else the one the URL's ending suggests.
Result<std::string> fetchBinaryFromURL(const std::string& url);
// Whether a body starting with `head` is a picture: PNG, JPEG, GIF, WebP, AVIF,
// icon or SVG, told by the leading bytes whatever the server calls it.
bool isPicture(std::string_view head);
// Whether `text` parses as a URL whose host is a literal IPv4 or IPv6 address.
bool isIPBasedURL(std::string_view text);

}  // namespace kestrova
