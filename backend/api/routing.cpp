/*
 * Reduces a request's path to a key, then scans the route table in order for the first row with
 * exactly that path and method.
 */
#include "api/routing.h"

#include <algorithm>
#include <vector>

namespace kestrova {

std::string routeKey(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c += 32;
  }
  return key;
}

RouteMatch matchRoute(std::string_view key, std::string_view method) {
  RouteMatch match;
  for (const Route& route : routeTable()) {
    if (key != route.path) continue;
    // Set before the method is compared, so a path listed only for other methods ends with
    // pathKnown true and no route.
    match.pathKnown = true;
    if (method == route.method) {
      match.route = &route;
      break;
    }
  }
  return match;
}

void countRequestsByRoute(RequestCounts& requests) {
  std::vector<std::string_view> paths;
  for (const Route& route : routeTable()) {
    if (std::find(paths.begin(), paths.end(), route.path) == paths.end()) {
      paths.push_back(route.path);
    }
  }
  requests.setRoutes(paths);
}

}  // namespace kestrova
