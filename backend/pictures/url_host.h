#pragma once
// Which picture URLs name their host by a literal IP address: those are the
// ones the program fetches itself.
#include <string_view>

namespace kestrova {

// Whether `text` parses as a URL whose host is a literal IPv4 or IPv6 address.
bool isIPBasedURL(std::string_view text);

}  // namespace kestrova
