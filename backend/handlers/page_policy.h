#pragma once
// The headers that every page the display serves to people carries: what the
// page may load and run (its Content-Security-Policy), that no other site
// may frame it, that browsers take each reply as the type it is sent as, and
// that no address leaks to other sites.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The CSP sources that allow exactly the page's own inline elements `tag`
// ("script" or "style", those without a src): one 'sha256-...' each.
std::string inlineHashes(std::string_view html, std::string_view tag);

// The headers for a page or a file of one, with its Content-Security-Policy.
Headers pageHeaders(std::string contentSecurityPolicy);

}  // namespace kestrova
