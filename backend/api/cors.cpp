/*
 * Sorts a request into one of four cross-origin cases by its method, its origin and whether it
 * asks for a method, and supplies the headers for the preflight case.
 */
#include "api/cors.h"

namespace kestrova {
namespace {

constexpr const char* kAllowedMethods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr const char* kAllowedHeaders =
    "Origin,Content-Type,Accept,Content-Length,Accept-Language,Accept-Encoding,Connection,"
    "Access-Control-Allow-Origin";

}  // namespace

CorsAnswer corsFor(std::string_view method, std::string_view origin, bool asksMethod) {
  if (origin.empty()) return {};
  if (method != "OPTIONS") return {.allowOrigin = true};
  if (asksMethod) return {.preflight = true};
  // An OPTIONS request that names no method is not a preflight: it goes on to routing and gets no
  // Access-Control-Allow-Origin.
  return {.varyOrigin = true};
}

std::vector<std::pair<std::string, std::string>> preflightHeaders(bool tokenSet) {
  return {
      {"Vary", "Access-Control-Request-Method"},
      {"Vary", "Access-Control-Request-Headers"},
      {"Vary", "Origin"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", kAllowedMethods},
      {"Access-Control-Allow-Headers",
       tokenSet ? std::string(kAllowedHeaders) + ",Authorization" : kAllowedHeaders},
  };
}

}  // namespace kestrova
