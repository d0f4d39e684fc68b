/*
 * Decides whether a URL's host is a literal address, without any name lookup. urlHost strips the
 * text down to the host in stages (fragment, scheme, query, path, user info, port), and
 * isIPLiteral then tests what remains. The view urlHost returns points into the caller's text and
 * is valid only as long as that is.
 */
#include "pictures/url_host.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <string>

namespace kestrova {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Four decimal numbers 0-255 joined by dots, without leading zeros.
bool isIPv4Literal(std::string_view host) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < host.size() && isAsciiDigit(host[digits])) {
      value = value * 10 + (host[digits] - '0');
      // A fourth digit ends the scan, so `value` cannot overflow however long the text is.
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255 || (digits > 1 && host[0] == '0')) return false;
    host.remove_prefix(digits);
    // Nothing may follow the fourth number: "1.2.3.4.5" is refused.
    if (++parts == 4) return host.empty();
    if (host.empty() || host[0] != '.') return false;
    host.remove_prefix(1);
  }
}

bool isIPLiteral(std::string_view host) {
  if (isIPv4Literal(host)) return true;
  if (host.find('%') != std::string_view::npos) return false;  // a zone is not accepted
  // inet_pton needs a terminating zero, which a view does not promise.
  std::string copy(host);
  in6_addr address;
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

// ":" followed by digits, or nothing.
bool isValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" passes, as all_of holds for an empty range.
  return std::all_of(port.begin() + 1, port.end(), isAsciiDigit);
}

bool isValidUserinfo(std::string_view userinfo) {
  return std::all_of(userinfo.begin(), userinfo.end(), [](char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) ||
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
    if (isAsciiLetter(c)) continue;
    if (isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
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
  // Brackets are handled before the port search, which could take a colon of the address for the
  // port's: "[::1]:8080" gives "::1".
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

}  // namespace

bool isIPBasedURL(std::string_view text) {
  auto host = urlHost(text);
  return host && !host->empty() && isIPLiteral(*host);
}

}  // namespace kestrova
