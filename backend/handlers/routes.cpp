/*
 * Assembles the route table once and hands out a view of it. The rows come in three runs: fixed
 * routes, then whatever displayCommandRoutes returns, then further fixed routes. Each row ties a
 * method and path to a handler, the access it needs and the flags that tell the server how to run
 * it.
 */
#include "handlers/routes.h"

namespace kestrova {

std::span<const Route> routeTable() {
  // The lambda runs on the first call only, and C++ makes that safe between threads. The const
  // vector never grows afterwards, so the spans handed out keep pointing at live rows.
  static const std::vector<Route> routes = [] {
    using enum RouteAccess;
    // A flag left out stays false. /config has two rows because reading it needs kWatch and
    // changing it kCommand.
    std::vector<Route> table = {
        {.method = "GET", .path = "/swagger", .handler = SwaggerUI, .access = kPage},
        {.method = "GET", .path = "/swagger/doc.json", .handler = SwaggerJSON, .access = kPage},
        {.method = "GET",
         .path = "/health",
         .handler = HealthCheck,
         .access = kAlways,
         .answersAtOnce = true},
        {.method = "GET", .path = "/config", .handler = GetConfig, .access = kWatch},
        {.method = "POST",
         .path = "/config",
         .handler = UpdateConfig,
         .access = kCommand,
         .waitsOnNetwork = true},
    };
    // Copies the row but not its text: method and path are bare pointers, so their strings must
    // outlive the table.
    for (const Route& command : displayCommandRoutes()) table.push_back(command);
    table.insert(table.end(),
                 {
                     {.method = "POST",
                      .path = "/restart-service",
                      .handler = RestartService,
                      .access = kCommand},
                     {.method = "POST",
                      .path = "/signaling",
                      .handler = Signaling,
                      .access = kWatch,
                      .waitsOnNetwork = true,
                      .readsForm = true},
                     {.method = "GET",
                      .path = "/swagger/swagger-ui.css",
                      .handler = SwaggerUIStyle,
                      .access = kPage},
                     {.method = "GET",
                      .path = "/swagger/swagger-ui-bundle.js",
                      .handler = SwaggerUIBundle,
                      .access = kPage},
                     {.method = "GET",
                      .path = "/swagger/swagger-ui-standalone-preset.js",
                      .handler = SwaggerUIStandalonePreset,
                      .access = kPage},
                     {.method = "GET", .path = "/viewer", .handler = Viewer, .access = kPage},
                     {.method = "GET", .path = "/metrics", .handler = Metrics, .access = kWatch},
                     // Waits on the window's thread for the page's picture.
                     {.method = "GET",
                      .path = "/screenshot",
                      .handler = Screenshot,
                      .access = kWatch,
                      .waitsOnNetwork = true},
                     {.method = "GET", .path = "/wall", .handler = Wall, .access = kPage},
                 });
    return table;
  }();
  return routes;
}

}  // namespace kestrova
