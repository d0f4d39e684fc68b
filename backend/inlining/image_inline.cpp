/*
 * Swaps picture URLs with a literal IP host for data URLs, and keeps the URL as it was when that
 * fails. ProcessConfigData makes one allowance and passes it by reference through the ads list and
 * then the logo, so each success leaves less for the next. Both go through fetchWithin, which
 * checks the allowance, downloads, charges and encodes. A failure comes back as an Error, is
 * logged and goes no further; only fetchBinaryFromURL hands it to its caller.
 */
#include "inlining/image_inline.h"

#include <algorithm>

#include "base64/base64.h"
#include "log/log.h"
#include "pictures/download.h"
#include "pictures/url_host.h"

namespace kestrova {
namespace {

std::string toDataUrl(const Picture& picture) {
  return "data:" + picture.mediaType + ";base64," + encodeBase64(picture.bytes);
}

// Inlines `url` if the configuration's allowance still has room for it, and
// takes the picture from the allowance.
Result<std::string> fetchWithin(InlineAllowance& allowance, const std::string& url) {
  if (allowance.pictures == 0) {
    return Error{"failed to fetch from " + url + ": the configuration already holds " +
                 std::to_string(kMaxInlinedPictures) + " inlined pictures"};
  }
  // The limit is the smaller of the two bounds, and the text passed along names the one that
  // applies. The subtraction below relies on it: allowance.bytes is unsigned and would wrap around
  // if a larger picture came back.
  auto inlined = downloadPicture(url, std::min(kMaxPictureBytes, allowance.bytes),
                                 allowance.bytes < kMaxPictureBytes
                                     ? "the configuration's inlined pictures would exceed " +
                                           std::to_string(kMaxInlinedBytes) + " bytes"
                                     : pictureTooLargeText());
  if (!inlined) return Error{inlined.error()};
  // Charged only after a successful download, so a failed URL uses up nothing.
  --allowance.pictures;
  allowance.bytes -= inlined->bytes.size();
  return toDataUrl(*inlined);
}

}  // namespace

Result<std::string> fetchBinaryFromURL(const std::string& url) {
  auto picture = downloadPicture(url);
  if (!picture) return Error{picture.error()};
  return toDataUrl(*picture);
}

std::string ProcessIconURL(const std::string& url) {
  // Room for one picture of full size, so only the limit per picture can apply.
  InlineAllowance alone{.pictures = 1, .bytes = kMaxPictureBytes};
  return ProcessIconURL(url, alone);
}

std::string ProcessIconURL(const std::string& url, InlineAllowance& allowance) {
  if (url.empty() || !isIPBasedURL(url)) return url;
  auto inlined = fetchWithin(allowance, url);
  if (!inlined) {
    logf("Error fetching icon from {}: {}, keeping original URL", url, inlined.error());
    return url;
  }
  return std::move(*inlined);
}

std::vector<std::string> ProcessAdsSource(const std::vector<std::string>& sources,
                                          InlineAllowance& allowance) {
  std::vector<std::string> processed;
  processed.reserve(sources.size());
  for (const std::string& source : sources) {
    if (!isIPBasedURL(source)) {
      processed.push_back(source);
      continue;
    }
    auto inlined = fetchWithin(allowance, source);
    if (!inlined) {
      logf("Error fetching from {}: {}, keeping original URL", source, inlined.error());
      processed.push_back(source);
    } else {
      processed.push_back(std::move(*inlined));
    }
  }
  return processed;
}

std::vector<std::string> ProcessAdsSource(const std::vector<std::string>& sources) {
  InlineAllowance allowance;
  return ProcessAdsSource(sources, allowance);
}

void ProcessConfigData(ConfigData& config) {
  InlineAllowance allowance;
  if (config.AdsSource && !config.AdsSource->empty()) {
    // The ads have first claim: sixteen inlined ads leave no picture for the logo, which then
    // keeps its URL.
    config.AdsSource = ProcessAdsSource(*config.AdsSource, allowance);
  }
  if (config.LogoUrl) config.LogoUrl = ProcessIconURL(*config.LogoUrl, allowance);
}

}  // namespace kestrova
