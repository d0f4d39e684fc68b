/*
 * Replaces picture URLs whose host is a literal IP address with data URLs holding the downloaded
 * picture, and leaves other URLs as they are. ProcessConfigData passes one allowance through the
 * advertisements and then the logo, so together they stay within a limit on pictures and bytes.
 * Each candidate goes through isIPBasedURL, fetchWithin and fetchPicture, where two libcurl
 * callbacks stop the transfer early if the result would be refused. A failed download is logged
 * and its original URL kept. The downloads share only the time limit and libcurl's one-time
 * initialisation.
 */
#include "image_inline.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base64.h"
#include "log.h"

namespace kestrova {
namespace {

// Atomic, so the limit can be set while other threads download. Each download reads it once during
// setup, so a change affects only later ones.
std::atomic<long> timeLimitMs{kDownloadTimeLimit.count()};
// A long, because curl_easy_setopt is variadic and reads this option as a long.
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
      // Stopping at the fourth digit also keeps value far from overflowing, however long the run
      // of digits is.
      if (++digits > 3) return false;
    }
    // The digit count is tested first, so host[0] is read only when it exists. A lone "0" passes,
    // while "01" and "256" fail.
    if (digits == 0 || value > 255 || (digits > 1 && host[0] == '0')) return false;
    host.remove_prefix(digits);
    // The fourth number must end the text, so a fifth part or a trailing dot fails. "1.2.3" fails
    // on the next line, because the text ends before a fourth number.
    if (++parts == 4) return host.empty();
    if (host.empty() || host[0] != '.') return false;
    host.remove_prefix(1);
  }
}

bool isIPLiteral(std::string_view host) {
  if (isIPv4Literal(host)) return true;
  if (host.find('%') != std::string_view::npos) return false;  // a zone is not accepted
  // inet_pton needs a terminated string, which a view does not promise. A NUL inside cannot cut
  // the copy short, because urlHost has already refused control characters.
  std::string copy(host);
  in6_addr address;
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

// ":" followed by digits, or nothing.
bool isValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" passes, because all_of is true for an empty range.
  return std::all_of(port.begin() + 1, port.end(), isDigit);
}

// "@" is among the accepted characters because urlHost splits at the last one, so earlier ones
// belong to the user information. An empty text passes.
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
  // The fragment goes first, so that a "?", "/" or "@" inside it cannot be mistaken for a part of
  // the URL. The views cut from here on, including the returned one, point into the caller's text.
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
  // A data URL ends here with an empty host, so a picture that is already inlined is not fetched
  // again.
  if (hasScheme && (rest.empty() || rest[0] != '/')) return std::string_view{};  // opaque
  // Only "//" introduces an authority. Without a scheme, three slashes are read as a plain path.
  if (!rest.starts_with("//") || (!hasScheme && rest.starts_with("///"))) {
    return std::string_view{};
  }

  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find('/'));
  std::string_view host = authority;
  // For "u:p@h:80" the part before the last "@" is checked and dropped, leaving "h:80", and the
  // port step below reduces that to "h".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!isValidUserinfo(authority.substr(0, at))) return std::nullopt;
    host = authority.substr(at + 1);
  }
  // Brackets are handled before the port, because an IPv6 address contains colons itself. In
  // "[::1]:8080" the closing bracket is at index 4, so ":8080" is checked as the port and the
  // three characters "::1" are returned.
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

// A token of RFC 9110: what a media type's parts and its parameters are made of.
bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isLetter(c) || isDigit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// type "/" subtype, then any "; name=value" parameters whose values are
// tokens. Quoted values are refused: a comma in one would end the data URL's
// media type early.
bool isWellFormedMediaType(std::string_view text) {
  // The type and subtype are not trimmed, so a blank before the semicolon makes the text
  // malformed.
  std::size_t semicolon = text.find(';');
  std::string_view essence = text.substr(0, semicolon);
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !isToken(essence.substr(0, slash)) ||
      !isToken(essence.substr(slash + 1))) {
    return false;
  }
  // For "image/png; a=b" the semicolon is at 9, text becomes " a=b", and the trimmed parameter
  // splits into "a" and "b". A trailing semicolon fails, because the empty parameter has no "=".
  while (semicolon != std::string_view::npos) {
    text.remove_prefix(semicolon + 1);
    semicolon = text.find(';');
    std::string_view parameter = trimBlanks(text.substr(0, semicolon));
    std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !isToken(parameter.substr(0, equals)) ||
        !isToken(parameter.substr(equals + 1))) {
      return false;
    }
  }
  return true;
}

// SVG: after an optional byte order mark, XML declaration, comments and
// document type, the root element is <svg>.
bool startsAsSvg(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  auto skipBlanks = [&head] {
    while (!head.empty() &&
           std::string_view(" \t\r\n").find(head.front()) != std::string_view::npos) {
      head.remove_prefix(1);
    }
  };
  // Returns false when the end mark is not within the bytes at hand, and the caller then treats
  // the content as not SVG.
  auto skipPast = [&head](std::string_view end) {
    std::size_t at = head.find(end);
    if (at == std::string_view::npos) return false;
    head.remove_prefix(at + end.size());
    return true;
  };
  while (true) {
    skipBlanks();
    if (head.starts_with("<?xml")) {
      if (!skipPast("?>")) return false;
    } else if (head.starts_with("<!--")) {
      if (!skipPast("-->")) return false;
    } else if (head.starts_with("<!DOCTYPE")) {
      if (!skipPast(">")) return false;
    } else {
      break;
    }
  }
  // The character after the name must end it, so "<svgx>" is refused. The size test guards the
  // read of head[4].
  return head.starts_with("<svg") && head.size() > 4 &&
         std::string_view(" \t\r\n/>").find(head[4]) != std::string_view::npos;
}

// The ending is compared on the full URL in lower case, so "A.PNG" gives image/png, but
// "a.png?v=1" gives the general type because it ends in the query.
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

// How many leading bytes decide whether a body is a picture.
constexpr std::size_t kSniffBytes = 1024;

// What one download has seen so far.
struct Download {
  // The header callback receives only this struct, and needs the handle to ask for the response
  // code.
  CURL* curl = nullptr;
  // Inclusive: a body of exactly this many bytes is kept.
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

std::string pictureTooLargeText() {
  return "picture is larger than " + std::to_string(kMaxPictureBytes) + " bytes";
}

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// libcurl calls this for each header line of each response, redirects included. A status line
// starts a new response, a Location line is remembered, and the blank line decides. A 302 with
// Location is passed over because another response follows, while a 302 without one is final and
// stops the transfer. Interim 1xx responses are ignored.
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
  // Checked before appending, so the body never grows past the limit. Returning less than was
  // offered makes libcurl abort with a write error, and the flag tells fetchPicture the real
  // cause.
  if (download->body.size() + bytes > download->maxBytes) {
    download->tooLarge = true;
    return 0;
  }
  download->body.append(data, bytes);
  // The check runs once, when the body first reaches this size. A shorter body never gets here and
  // is checked by fetchPicture after the transfer.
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
  // Global initialisation must precede the first handle. call_once makes concurrent first callers
  // wait until it is finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The media type written into the data URL: the response's own when it is
// well-formed, else the one the URL's ending suggests.
std::string dataUrlMediaType(CURL* curl, const std::string& url) {
  // The pointer stays null when the response has no content type. Its text belongs to the handle,
  // so it is copied into the returned string while the handle still exists.
  const char* contentType = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
  if (contentType && isWellFormedMediaType(contentType)) return contentType;
  return mediaTypeFromEnding(url);
}

// Downloads `url` with the download settings, keeping at most `maxBytes` of
// body; `tooLargeText` says why a longer body is refused.
Result<Picture> fetchPicture(const std::string& url, std::size_t maxBytes,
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
  // The first option covers the given URL and the second the redirect targets, so a redirect
  // cannot lead to another scheme such as file.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // The limit covers the complete transfer, redirects included. load() passes a plain long, which
  // the variadic call needs.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeLimitMs.load());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Together with the next option, this gives each download a connection of its own that is closed
  // afterwards.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // Keeps libcurl from using signals for timeouts, which would affect the process as a whole and
  // not just this thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &download);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &download);

  CURLcode code = curl_easy_perform(c);
  // Looked at before the libcurl code, because stopping in onHeaderLine also surfaces as a write
  // error, which would hide the status.
  if (download.status != 0) {
    return Error{"failed to fetch from " + url + ": status code " +
                 std::to_string(download.status)};
  }
  if (code != CURLE_OK) {
    // When a callback stopped the transfer, libcurl knows only that writing failed, so the flags
    // replace its text with the real reason. headersDone then picks the wording: "read" once the
    // final headers had arrived, "fetch" before that.
    std::string cause = errorText[0] ? errorText : curl_easy_strerror(code);
    if (download.tooLarge) cause = tooLargeText;
    if (download.notPicture) cause = kNotPicture;
    if (download.headersDone) return Error{"failed to read response from " + url + ": " + cause};
    return Error{"failed to fetch from " + url + ": " + cause};
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    return Error{"failed to fetch from " + url + ": status code " + std::to_string(status)};
  }
  // Covers bodies too short for the check during the transfer. An empty body matches no signature
  // and is refused too.
  if (!download.sniffed && !isPicture(download.body)) {
    return Error{"failed to read response from " + url + ": " + kNotPicture};
  }
  return Picture{std::move(download.body), dataUrlMediaType(c, url)};
}

std::string toDataUrl(const Picture& picture) {
  return "data:" + picture.mediaType + ";base64," + encodeBase64(picture.bytes);
}

// Inlines `url` if the configuration's allowance still has room for it, and
// takes the picture from the allowance.
Result<std::string> fetchWithin(InlineAllowance& allowance, const std::string& url) {
  // Tested before any network access, so a used-up allowance costs no download.
  if (allowance.pictures == 0) {
    return Error{"failed to fetch from " + url + ": the configuration already holds " +
                 std::to_string(kMaxInlinedPictures) + " inlined pictures"};
  }
  // The smaller limit applies, and the message names the one that was hit. If a picture could have
  // 8 MB and the allowance had 3 MB left, a 5 MB picture would be stopped with the configuration's
  // message.
  auto inlined = fetchPicture(url, std::min(kMaxPictureBytes, allowance.bytes),
                              allowance.bytes < kMaxPictureBytes
                                  ? "the configuration's inlined pictures would exceed " +
                                        std::to_string(kMaxInlinedBytes) + " bytes"
                                  : pictureTooLargeText());
  if (!inlined) return Error{inlined.error()};
  // Only a successful download is charged, by its raw size and not its longer base64 form. The
  // subtraction cannot wrap, because the body was limited to the bytes remaining.
  --allowance.pictures;
  allowance.bytes -= inlined->bytes.size();
  return toDataUrl(*inlined);
}

}  // namespace

void setDownloadTimeLimit(std::chrono::milliseconds limit) { timeLimitMs = limit.count(); }

bool isPicture(std::string_view head) {
  struct Signature {
    std::size_t offset;
    std::string_view bytes;
  };
  // The icon entry gives its length explicitly, because its first byte is NUL and would otherwise
  // end the text at once. The AVIF entries start at 4, behind the box's size field.
  static constexpr Signature kSignatures[] = {
      {0, "\x89PNG\r\n\x1A\n"},
      {0, "\xFF\xD8\xFF"},  // JPEG
      {0, "GIF87a"},
      {0, "GIF89a"},
      {0, std::string_view("\0\0\1\0", 4)},  // icon
      {4, "ftypavif"},
      {4, "ftypavis"},
  };
  for (const Signature& signature : kSignatures) {
    // substr throws when the offset lies past the end, so it is clamped. A head that is too short
    // then gives an empty view and does not match.
    if (head.substr(std::min(head.size(), signature.offset)).starts_with(signature.bytes)) {
      return true;
    }
  }
  // Bytes 4 to 7 hold the RIFF size, which varies, so only the marks on either side are compared.
  bool webp = head.starts_with("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP";
  return webp || startsAsSvg(head);
}

// Text that does not parse, has no authority or names a host by name gives false, and the Process
// functions then keep it unchanged.
bool isIPBasedURL(std::string_view text) {
  auto host = urlHost(text);
  return host && !host->empty() && isIPLiteral(*host);
}

Result<Picture> downloadPicture(const std::string& url) {
  return fetchPicture(url, kMaxPictureBytes, pictureTooLargeText());
}

// Unlike ProcessIconURL, this fetches whatever host the URL names and returns the error instead of
// falling back to the URL.
Result<std::string> fetchBinaryFromURL(const std::string& url) {
  auto picture = downloadPicture(url);
  if (!picture) return Error{picture.error()};
  return toDataUrl(*picture);
}

std::string ProcessIconURL(const std::string& url) {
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

// The result has the same length and order as the sources. A URL listed twice is downloaded twice
// and charged to the allowance twice.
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

// The advertisements draw on the allowance first, so the logo gets what they leave and keeps its
// URL if that is not enough. Absent members stay absent.
void ProcessConfigData(ConfigData& config) {
  InlineAllowance allowance;
  if (config.AdsSource && !config.AdsSource->empty()) {
    config.AdsSource = ProcessAdsSource(*config.AdsSource, allowance);
  }
  if (config.LogoUrl) config.LogoUrl = ProcessIconURL(*config.LogoUrl, allowance);
}

}  // namespace kestrova
