#include "handlers/routes.h"

namespace kestrova {

std::span<const Route> routeTable() {
  static const std::vector<Route> routes = [] {
    constexpr RouteAccess kAlways = RouteAccess::kAlways;
    constexpr RouteAccess kPage = RouteAccess::kPage;
    constexpr RouteAccess kWatch = RouteAccess::kWatch;
    constexpr RouteAccess kCommand = RouteAccess::kCommand;
    std::vector<Route> table = {
        {"GET", "/swagger", SwaggerUI, kPage},
        {"GET", "/swagger/doc.json", SwaggerJSON, kPage},
        {"GET", "/health", HealthCheck, kAlways, false, false, true},
        {"GET", "/config", GetConfig, kWatch},
        {"POST", "/config", UpdateConfig, kCommand, true},
    };
    for (const Route& command : displayCommandRoutes()) table.push_back(command);
    table.insert(table.end(), {
                                  {"POST", "/restart-service", RestartService, kCommand},
                                  {"POST", "/signaling", Signaling, kWatch, true, true},
                                  {"GET", "/swagger/swagger-ui.css", SwaggerUIStyle, kPage},
                                  {"GET", "/swagger/swagger-ui-bundle.js", SwaggerUIBundle, kPage},
                                  {"GET", "/swagger/swagger-ui-standalone-preset.js",
                                   SwaggerUIStandalonePreset, kPage},
                                  {"GET", "/viewer", Viewer, kPage},
                                  {"GET", "/metrics", Metrics, kWatch},
                                  // Waits on the window's thread for the page's picture.
                                  {"GET", "/screenshot", Screenshot, kWatch, true},
                                  {"GET", "/wall", Wall, kPage},
                              });
    return table;
  }();
  return routes;
}

}  // namespace kestrova
