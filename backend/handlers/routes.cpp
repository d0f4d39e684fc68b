#include "routes.h"

namespace kestrova {
namespace {

constexpr RouteAccess kAlways = RouteAccess::kAlways;
constexpr RouteAccess kPage = RouteAccess::kPage;
constexpr RouteAccess kWatch = RouteAccess::kWatch;
constexpr RouteAccess kCommand = RouteAccess::kCommand;

constexpr Route kRoutes[] = {
    {"GET", "/swagger", SwaggerUI, kPage, false, false},
    {"GET", "/swagger/doc.json", SwaggerJSON, kPage, false, false},
    {"GET", "/health", HealthCheck, kAlways, false, false, true},
    {"GET", "/config", GetConfig, kWatch, false, false},
    {"POST", "/config", UpdateConfig, kCommand, true, false},
    {"POST", "/standby", Standby, kCommand, false, false},
    {"POST", "/wait", Wait, kCommand, false, false},
    {"POST", "/payment", Payment, kCommand, false, false},
    {"POST", "/gate_in", GateIn, kCommand, false, false},
    {"POST", "/gate_out", GateOut, kCommand, false, false},
    {"POST", "/alert", Alert, kCommand, true, false},
    {"POST", "/indicator", Indicator, kCommand, false, true},
    {"POST", "/restart-service", RestartService, kCommand, false, false},
    {"POST", "/signaling", Signaling, kWatch, true, true},
    {"GET", "/swagger/swagger-ui.css", SwaggerUIStyle, kPage, false, false},
    {"GET", "/swagger/swagger-ui-bundle.js", SwaggerUIBundle, kPage, false, false},
    {"GET", "/swagger/swagger-ui-standalone-preset.js", SwaggerUIStandalonePreset, kPage, false,
     false},
    {"GET", "/viewer", Viewer, kPage, false, false},
    {"GET", "/metrics", Metrics, kWatch, false, false},
    // Waits on the window's thread for the page's picture.
    {"GET", "/screenshot", Screenshot, kWatch, true, false},
    {"GET", "/wall", Wall, kPage, false, false},
};

}  // namespace

std::span<const Route> routeTable() { return kRoutes; }

}  // namespace kestrova
