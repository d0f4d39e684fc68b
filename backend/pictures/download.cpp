/*
 * Fetches one picture with libcurl and returns its bytes and media type, or an error worded for
 * the stage that failed. Each call has its own curl handle and Download record, which the header
 * and body callbacks fill while curl_easy_perform runs. A callback stops the transfer by returning
 * 0; curl then reports only a write error, so downloadPicture takes the real reason from the
 * record.
 */
#include "pictures/download.h"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "pictures/sniffing.h"

namespace kestrova {
namespace {

// Atomic, so that it can be set while other threads start downloads; each reads it once, so a
// change leaves running ones alone.
std::atomic<long> timeLimitMs{kDownloadTimeLimit.count()};
constexpr long kMaxRedirects = 10;

// What one download has seen so far.
struct Download {
  CURL* curl = nullptr;
  std::size_t maxBytes = kMaxPictureBytes;
  std::string body;
  bool sawLocation = false;
  bool headersDone = false;  // the final response's header block has ended
  long status = 0;           // set when a final status other than 200 stopped it
  bool tooLarge = false;
  bool sniffed = false;  // the leading bytes were checked
  bool notPicture = false;
};

constexpr const char* kNotPicture = "the body is not a picture";

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A status line opens each response of a redirect chain, and a Location seen on an earlier hop
    // must not count for this one.
    download->sawLocation = false;
  } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    download->sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(download->curl, CURLINFO_RESPONSE_CODE, &code);
    // Interim 1xx responses and redirects that curl will follow are not final. A 302 with a
    // Location passes by here; a 302 without one is final and is refused with its status.
    if (code >= 200 && !(isRedirect(code) && download->sawLocation)) {
      download->headersDone = true;
      if (code != 200) {
        download->status = code;
        return 0;  // no need for the body
      }
    }
  }
  return size * count;
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  std::size_t bytes = size * count;
  // Checked before appending, so the body never outgrows the limit: with maxBytes 10 and 8 bytes
  // held, a chunk of 2 is kept and one of 3 ends the transfer.
  if (download->body.size() + bytes > download->maxBytes) {
    download->tooLarge = true;
    return 0;
  }
  download->body.append(data, bytes);
  // Runs once, on the first chunk that brings the body to kSniffBytes; a body that ends shorter is
  // checked in downloadPicture.
  if (!download->sniffed && download->body.size() >= kSniffBytes) {
    download->sniffed = true;
    // Stop at once rather than read on what will not be kept.
    if (!isPicture(download->body)) {
      download->notPicture = true;
      return 0;
    }
  }
  return bytes;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The media type written into the data URL: the response's own when it is
// well-formed, else the one the URL's ending suggests.
std::string dataUrlMediaType(CURL* curl, const std::string& url) {
  // curl owns this text and frees it with the handle, so the caller gets a copy. It is null when
  // the response had no Content-Type.
  const char* contentType = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
  if (contentType && isWellFormedMediaType(contentType)) return contentType;
  return mediaTypeFromEnding(url);
}

}  // namespace

void setDownloadTimeLimit(std::chrono::milliseconds limit) { timeLimitMs = limit.count(); }

std::string pictureTooLargeText() {
  return "picture is larger than " + std::to_string(kMaxPictureBytes) + " bytes";
}

Result<Picture> downloadPicture(const std::string& url) {
  return downloadPicture(url, kMaxPictureBytes, pictureTooLargeText());
}

Result<Picture> downloadPicture(const std::string& url, std::size_t maxBytes,
                                const std::string& tooLargeText) {
  initCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error{"failed to fetch from " + url + ": cannot create an HTTP client"};
  Download download;
  download.curl = curl.get();
  download.maxBytes = maxBytes;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets are checked against this list, not the one above.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeLimitMs.load());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // Without this, curl may use signals to time out name lookups, which is unsuited to a program
  // with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &download);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &download);

  CURLcode code = curl_easy_perform(c);
  // Comes before the check of `code`: stopping at the headers also makes curl report an error,
  // which would hide the status.
  if (download.status != 0) {
    return Error{"failed to fetch from " + url + ": status code " +
                 std::to_string(download.status)};
  }
  if (code != CURLE_OK) {
    std::string cause = errorText[0] ? errorText : curl_easy_strerror(code);
    if (download.tooLarge) cause = tooLargeText;
    if (download.notPicture) cause = kNotPicture;
    // A time-out before the final headers reads "failed to fetch", one in mid-body "failed to read
    // response".
    if (download.headersDone) return Error{"failed to read response from " + url + ": " + cause};
    return Error{"failed to fetch from " + url + ": " + cause};
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    return Error{"failed to fetch from " + url + ": status code " + std::to_string(status)};
  }
  // If `sniffed` is set here the check has passed, as a failed one ended the transfer. Shorter
  // bodies, an empty one included, are checked now.
  if (!download.sniffed && !isPicture(download.body)) {
    return Error{"failed to read response from " + url + ": " + kNotPicture};
  }
  return Picture{std::move(download.body), dataUrlMediaType(c, url)};
}

}  // namespace kestrova
