#include "image_inline.h"

#include <arpa/inet.h>
#include <strings.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base64.h"
#include "log.h"

namespace kestrova {
namespace {

constexpr long kTimeLimitMs = 10'000;
constexpr long kMaxRedirects = 10;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Four decimal numbers 0-255 joined by dots, without leading zeros.
bool isIPv4Literal(std::string_view host) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < host.size() && isDigit(host[digits])) {
      value = value * 10 + (host[digits] - '0');
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255 || (digits > 1 && host[0] == '0')) return false;
    host.remove_prefix(digits);
    if (++parts == 4) return host.empty();
    if (host.empty() || host[0] != '.') return false;
    host.remove_prefix(1);
  }
}

bool isIPLiteral(std::string_view host) {
  if (isIPv4Literal(host)) return true;
  if (host.find('%') != std::string_view::npos) return false;  // a zone is not accepted
  std::string copy(host);
  in6_addr address;
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

// ":" followed by digits, or nothing.
bool isValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), isDigit);
}

bool isValidUserinfo(std::string_view userinfo) {
  return std::all_of(userinfo.begin(), userinfo.end(), [](char c) {
    return isLetter(c) || isDigit(c) ||
           std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

// The host of the URL's authority without port and brackets; empty when the
// text has no authority; nullopt when the text does not parse as a URL.
std::optional<std::string_view> urlHost(std::string_view text) {
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  text = text.substr(0, text.find('#'));

  std::string_view rest = text;
  bool hasScheme = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isLetter(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      hasScheme = true;
      rest = text.substr(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('?'));
  if (hasScheme && (rest.empty() || rest[0] != '/')) return std::string_view{};  // opaque
  if (!rest.starts_with("//") || (!hasScheme && rest.starts_with("///"))) {
    return std::string_view{};
  }

  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find('/'));
  std::string_view host = authority;
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!isValidUserinfo(authority.substr(0, at))) return std::nullopt;
    host = authority.substr(at + 1);
  }
  if (host.starts_with('[')) {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos || !isValidOptionalPort(host.substr(close + 1))) {
      return std::nullopt;
    }
    return host.substr(1, close - 1);
  }
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!isValidOptionalPort(host.substr(colon))) return std::nullopt;
    host = host.substr(0, colon);
  }
  return host;
}

std::string mediaTypeFromEnding(const std::string& url) {
  std::string lower(url);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  auto endsWith = [&](std::string_view ending) { return lower.ends_with(ending); };
  if (endsWith(".gif")) return "image/gif";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".jpg") || endsWith(".jpeg")) return "image/jpeg";
  if (endsWith(".webp")) return "image/webp";
  return "application/octet-stream";
}

// What one download has seen so far.
struct Download {
  CURL* curl = nullptr;
  std::string body;
  bool sawLocation = false;
  bool headersDone = false;  // the final response's header block has ended
  long status = 0;           // set when a final status other than 200 stopped it
  bool tooLarge = false;
};

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    download->sawLocation = false;
  } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    download->sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(download->curl, CURLINFO_RESPONSE_CODE, &code);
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
  if (download->body.size() + bytes > kMaxPictureBytes) {
    download->tooLarge = true;
    return 0;
  }
  download->body.append(data, bytes);
  return bytes;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


}  // namespace

bool isIPBasedURL(std::string_view text) {
  auto host = urlHost(text);
  return host && !host->empty() && isIPLiteral(*host);
}

Result<std::string> fetchBinaryFromURL(const std::string& url) {
  initCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error{"failed to fetch from " + url + ": cannot create an HTTP client"};
  Download download;
  download.curl = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeLimitMs);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &download);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &download);

  CURLcode code = curl_easy_perform(c);
  if (download.status != 0) {
    return Error{"failed to fetch from " + url + ": status code " + std::to_string(download.status)};
  }
  if (code != CURLE_OK) {
    std::string cause = errorText[0] ? errorText : curl_easy_strerror(code);
    if (download.tooLarge) {
      cause = "picture is larger than " + std::to_string(kMaxPictureBytes) + " bytes";
    }
    if (download.headersDone) return Error{"failed to read response from " + url + ": " + cause};
    return Error{"failed to fetch from " + url + ": " + cause};
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    return Error{"failed to fetch from " + url + ": status code " + std::to_string(status)};
  }
  const char* contentType = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType);
  std::string mediaType =
      contentType && *contentType ? std::string(contentType) : mediaTypeFromEnding(url);
  return "data:" + mediaType + ";base64," + encodeBase64(download.body);
}

std::string ProcessIconURL(const std::string& url) {
  if (url.empty() || !isIPBasedURL(url)) return url;
  auto inlined = fetchBinaryFromURL(url);
  if (!inlined) {
    logf("Error fetching icon from {}: {}, keeping original URL", url, inlined.error());
    return url;
  }
  return std::move(*inlined);
}

std::vector<std::string> ProcessAdsSource(const std::vector<std::string>& sources) {
  std::vector<std::string> processed;
  processed.reserve(sources.size());
  for (const std::string& source : sources) {
    if (!isIPBasedURL(source)) {
      processed.push_back(source);
      continue;
    }
    auto inlined = fetchBinaryFromURL(source);
    if (!inlined) {
      logf("Error fetching from {}: {}, keeping original URL", source, inlined.error());
      processed.push_back(source);
    } else {
      processed.push_back(std::move(*inlined));
    }
  }
  return processed;
}

void ProcessConfigData(ConfigData& config) {
  if (config.AdsSource && !config.AdsSource->empty()) {
    config.AdsSource = ProcessAdsSource(*config.AdsSource);
  }
  if (config.LogoUrl) config.LogoUrl = ProcessIconURL(*config.LogoUrl);
}

}  // namespace kestrova
