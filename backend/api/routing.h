#pragma once
// Finding a request's route: paths match in lower case, without trailing
// slashes and with escapes left as sent.
#include <string>
#include <string_view>

#include "handlers/routes.h"
#include "metrics/program_metrics.h"

namespace kestrova {

// The form of a path that the route table is matched against.
std::string routeKey(std::string_view path);

struct RouteMatch {
  const Route* route = nullptr;  // none: 404, or 405 when the path is known
  bool pathKnown = false;        // some route has the path, perhaps for another method

  // What the request needs when access control is on. A path outside the
  // table, or a method the path does not take, needs a token that may at
  // least watch, so that who has none cannot map the API.
  RouteAccess accessNeeded() const { return route ? route->access : RouteAccess::kWatch; }
};

// `key` as routeKey gives it.
RouteMatch matchRoute(std::string_view key, std::string_view method);

// Gives `requests` the route table's paths, each once, to count replies by.
void countRequestsByRoute(RequestCounts& requests);

}  // namespace kestrova
