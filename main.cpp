// The display program of an unattended parking gate: a full-screen page that
// the parking controller drives over HTTP.
#include <cstdio>

#include "app.h"
#include "config.h"
#include "docs.h"
#include "ffmpeg.h"
#include "host.h"
#include "log.h"
#include "page_calls.h"
#include "server.h"
#include "webrtc.h"

using namespace kestrova;

int main() {
  InitSwaggerInfo();

  if (auto error = CheckFFmpeg()) {
    logf("WARNING: FFmpeg validation failed: {}. Screen streaming may not work.", *error);
  } else {
    logLine("FFmpeg validation successful: ffmpeg command is available and runnable.");
  }
  PrepareScreenStreaming();

  Config config;
  if (auto text = readWholeFile(kConfigFileName); !text) {
    logf("Warning: Could not read config.yaml: {}, using defaults", text.error());
    config = windowDefaults();
  } else if (auto error = decodeConfig(*text, config)) {
    logf("Warning: Could not parse config.yaml: {}", *error);
  }

  auto app = NewApp();
  app->setServerStarter(StartAPIServer);

  WindowOptions options;
  options.title = config.Title;
  options.onStartup = [&app](HostContext* ctx) { app->Startup(ctx); };
  options.onPageCall = bindAppOperations(*app);

  // The host outlives every thread that may still emit into it.
  static WindowHost host;
  if (auto error = host.run(options)) {
    std::fprintf(stderr, "Error: %s\n", error->c_str());
  }
  std::fflush(stderr);
  // Server, capture and streaming threads end with the process.
  std::_Exit(0);
}
