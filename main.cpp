// The display program of an unattended parking gate: a full-screen page that
// the parking controller drives over HTTP.
#include <cstdio>
#include <future>
#include <mutex>

#include "api/server.h"
#include "app/allocator.h"
#include "app/app.h"
#include "app/config.h"
#include "host/host.h"
#include "host/page_calls.h"
#include "log/log.h"
#include "swagger/swagger.h"
#include "webrtc/ffmpeg.h"
#include "webrtc/webrtc.h"

using namespace kestrova;

int main() {
  keepLargeBuffersInHeap();
  keepSigusr1ForDeliveryReports();
  InitSwaggerInfo();

  // Probing the capture program means starting ffmpeg, which takes a good
  // part of a second on a small board: let it run while the window comes up.
  // Its line and any configuration warning are written before the
  // application starts (or before the host's error), in the start-up order.
  auto ffmpegCheck = std::async(std::launch::async, CheckFFmpeg);
  // Screen streaming's plugins, DTLS certificate (an RSA key) and first
  // negotiation take one core for a second or more on a busy board, and a
  // viewer must wait for them: prepared in the background once the first
  // screen has had its start, they are ready before an operator's first
  // look rather than holding up that viewer's answer.
  PrepareScreenStreaming();

  Config config;
  std::string configWarning;
  if (auto text = readWholeFile(kConfigFileName); !text) {
    configWarning =
        fmt::format("Warning: Could not read config.yaml: {}, using defaults", text.error());
    config = windowDefaults();
  } else if (auto decoded = decodeConfig(*text, config); !decoded) {
    configWarning = fmt::format("Warning: Could not parse config.yaml: {}", decoded.error());
  }

  std::once_flag earlyLinesWritten;
  auto writeEarlyLines = [&] {
    std::call_once(earlyLinesWritten, [&] {
      if (auto checked = ffmpegCheck.get(); !checked) {
        logf("WARNING: FFmpeg validation failed: {}. Screen streaming may not work.",
             checked.error());
      } else {
        logLine("FFmpeg validation successful: ffmpeg command is available and runnable.");
      }
      if (!configWarning.empty()) logLine(configWarning);
    });
  };

  auto app = NewApp();
  app->setServerStarter(StartAPIServer);

  WindowOptions options;
  options.title = config.Title;
  options.onStartup = [&app, &writeEarlyLines](HostContext* ctx) {
    writeEarlyLines();
    app->Startup(ctx);
  };
  options.onPageCall = bindAppOperations(*app);

  // The host outlives every thread that may still emit into it.
  static WindowHost host;
  if (auto ran = host.run(options); !ran) {
    writeEarlyLines();
    std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
  }
  std::fflush(stderr);
  // Server, capture and streaming threads end with the process.
  std::_Exit(0);
}
