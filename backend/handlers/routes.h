#pragma once
// The route table: every path the controller API answers, its method and
// handler, and how the server runs it.
#include <span>
#include <vector>

#include "handlers/handlers.h"

namespace kestrova {

// What a route needs when access control is on, from least to most.
enum class RouteAccess {
  kAlways,   // the health check, for supervisors and load balancers: never refused
  kPage,     // pages that carry no data of their own (the API page, the live view page)
  kWatch,    // what an operator reads: the screen stream, figures, configuration
  kCommand,  // anything that changes the display
};

struct Route {
  const char* method;
  const char* path;
  Handler handler;
  RouteAccess access;
  bool waitsOnNetwork = false;  // may wait seconds: picture downloads, ICE gathering
  bool readsForm = false;       // looks up form values in the body
  // A fixed reply with nothing to read: answered on the polling thread, so
  // the health check never waits behind large bodies in the workers' queue.
  bool answersAtOnce = false;
};

std::span<const Route> routeTable();

// The display commands' routes, one for each row of display_commands.h.
std::vector<Route> displayCommandRoutes();

}  // namespace kestrova
