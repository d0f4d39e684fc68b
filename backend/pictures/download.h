#pragma once
// Picture downloads: the ones inlined into the API's records and the ones the
// page loads through the host's picture scheme.
#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.h"
#include "http/http.h"

namespace kestrova {

// A picture is never larger than a request body: what a controller could
// send inlined it may also have fetched.
inline constexpr std::size_t kMaxPictureBytes = kMaxBodyBytes;

// The time limit of one whole download: 10 s. Tests shorten it to see the
// limit at work without waiting for it.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit{10'000};
void setDownloadTimeLimit(std::chrono::milliseconds limit);

// A downloaded picture and its media type.
struct Picture {
  std::string bytes;
  std::string mediaType;
};

// Downloads `url` (the time limit for the whole exchange, at most 10
// redirects, http and https only, no proxy, a connection of its own, status
// exactly 200), at most kMaxPictureBytes of it: a longer body is cut off and
// refused. Only pictures are kept (isPicture); the media type is the
// response's Content-Type when it is a well-formed media type, else the one
// the URL's ending suggests.
Result<Picture> downloadPicture(const std::string& url);
// The same, keeping at most `maxBytes`; `tooLargeText` says why a longer
// body is refused.
Result<Picture> downloadPicture(const std::string& url, std::size_t maxBytes,
                                const std::string& tooLargeText);

// Why a picture over kMaxPictureBytes is refused.
std::string pictureTooLargeText();

}  // namespace kestrova
