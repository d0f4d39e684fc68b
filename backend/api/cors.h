#pragma once
// The cross-origin rules that run ahead of every route, for every path and
// method: any origin, no credentials, no preflight cache age.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// What the rules make of one request.
struct CorsAnswer {
  bool preflight = false;    // answered at once: 204, preflightHeaders(), no routing
  bool allowOrigin = false;  // the reply carries Access-Control-Allow-Origin: *
  bool varyOrigin = false;   // the reply carries Vary: Origin
};

// `origin` is the Origin header (empty when missing); `asksMethod` tells
// whether an Access-Control-Request-Method header came.
CorsAnswer corsFor(std::string_view method, std::string_view origin, bool asksMethod);

// The preflight answer's headers, in order. With a token set, browsers must
// also be allowed to send it.
std::vector<std::pair<std::string, std::string>> preflightHeaders(bool tokenSet);

}  // namespace kestrova
