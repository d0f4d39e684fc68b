#pragma once
// Every HTTP handler of the controller API: decode, validate, act, reply.
// Each writes its whole reply; the accepted display commands emit exactly one
// event before replying, refused ones emit nothing.
#include "app/app.h"
#include "http/http.h"

namespace kestrova {

using Handler = Reply (*)(App&, const HttpRequest&);

Reply SwaggerUI(App&, const HttpRequest&);
Reply SwaggerJSON(App&, const HttpRequest&);
// Swagger UI's own files, which the documentation page loads.
Reply SwaggerUIStyle(App&, const HttpRequest&);
Reply SwaggerUIBundle(App&, const HttpRequest&);
Reply SwaggerUIStandalonePreset(App&, const HttpRequest&);
Reply HealthCheck(App&, const HttpRequest&);
Reply RestartService(App&, const HttpRequest&);

// The display commands' handlers come from their rows (display_commands.h):
// see displayCommandRoutes in routes.h.

Reply GetConfig(App&, const HttpRequest&);
// Downloads the IP-based pictures: never run it on the server's polling thread.
Reply UpdateConfig(App&, const HttpRequest&);

// Blocks until the answer is complete: never run it on the polling thread.
Reply Signaling(App&, const HttpRequest&);

// The operators' live view of the screen (a page that posts to /signaling).
Reply Viewer(App&, const HttpRequest&);
// The program's figures in the Prometheus text format, for a fleet's scraper.
Reply Metrics(App&, const HttpRequest&);
// A PNG or JPEG of what the page shows now. Waits for the window's thread to
// copy the frame, then encodes it: never run it on the polling thread.
Reply Screenshot(App&, const HttpRequest&);
// The wall: a page showing many displays at once, from their /screenshot and
// /metrics.
Reply Wall(App&, const HttpRequest&);

}  // namespace kestrova
