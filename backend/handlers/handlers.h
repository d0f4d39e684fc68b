#pragma once
// Every HTTP handler of the controller API: decode, validate, act, reply.
// Each writes its whole reply; the accepted display commands emit exactly one
// event before replying, refused ones emit nothing.
#include <cstdint>

#include "app/app.h"
#include "http/http.h"
#include "metrics/program_metrics.h"
#include "swagger/swagger.h"
#include "webrtc/webrtc.h"

namespace kestrova {

// How the API document describes the server it comes from.
struct DocumentSettings {
  SwaggerInfoRecord info = defaultSwaggerInfo();  // the values the template is filled with
  std::int64_t operatorPort = 0;                  // the configured operator port; 0: none
  bool httpsOnly = false;                         // the server serves HTTPS alone
  bool bearerAuth = false;                        // a token is set: the document declares it
};

// What the handlers act on besides the request: the application object and
// the settings of what they serve, handed in by the program's start-up (tests
// build their own).
struct Services {
  App& app;
  ProgramMetrics& metrics;
  ScreenStreaming& streaming;
  StreamingSettings streamingSettings;
  DocumentSettings documents;
};

using Handler = Reply (*)(const Services&, const HttpRequest&);

Reply SwaggerUI(const Services&, const HttpRequest&);
Reply SwaggerJSON(const Services&, const HttpRequest&);
// Swagger UI's own files, which the documentation page loads.
Reply SwaggerUIStyle(const Services&, const HttpRequest&);
Reply SwaggerUIBundle(const Services&, const HttpRequest&);
Reply SwaggerUIStandalonePreset(const Services&, const HttpRequest&);
Reply HealthCheck(const Services&, const HttpRequest&);
Reply RestartService(const Services&, const HttpRequest&);

// The display commands' handlers come from their rows (display_commands.h):
// see displayCommandRoutes in routes.h.

Reply GetConfig(const Services&, const HttpRequest&);
// Downloads the IP-based pictures: never run it on the server's polling thread.
Reply UpdateConfig(const Services&, const HttpRequest&);

// Blocks until the answer is complete: never run it on the polling thread.
Reply Signaling(const Services&, const HttpRequest&);

// The operators' live view of the screen (a page that posts to /signaling).
Reply Viewer(const Services&, const HttpRequest&);
// The program's figures in the Prometheus text format, for a fleet's scraper.
Reply Metrics(const Services&, const HttpRequest&);
// A PNG or JPEG of what the page shows now. Waits for the window's thread to
// copy the frame, then encodes it: never run it on the polling thread.
Reply Screenshot(const Services&, const HttpRequest&);
// The wall: a page showing many displays at once, from their /screenshot and
// /metrics.
Reply Wall(const Services&, const HttpRequest&);

}  // namespace kestrova
