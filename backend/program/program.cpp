#include "program/program.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "api/server.h"
#include "app/allocator.h"
#include "app/app.h"
#include "host/delivery_report.h"
#include "host/host.h"
#include "host/page_calls.h"
#include "log/log.h"
#include "program/settings.h"
#include "swagger/swagger.h"
#include "webrtc/ffmpeg.h"
#include "webrtc/webrtc.h"

namespace kestrova {
namespace {

// The streaming preparation takes a core for a second or more; the window and
// its page, starting at the same moment, paint the first screen sooner when
// it waits (exec to the Home screen 1.55 -> 1.12 s on two cores).
constexpr std::chrono::seconds kStreamingPreparationDelay{3};

}  // namespace

void runProgram() {
  keepLargeBuffersInHeap();
  keepSigusr1ForDeliveryReports();
  // First, so that the uptime counts from the start.
  ProgramMetrics metrics;
  // config.yaml, first read: the API description, whose lines come first.
  SwaggerInfoRecord description = readSwaggerInfo();

  // Thread 1, the capture probe. Probing the capture program means starting
  // ffmpeg, which takes a good part of a second on a small board: let it run
  // while the window comes up. Its line and any configuration warning are
  // written before the service starts (or before the host's error), in the
  // start-up order.
  auto ffmpegCheck = std::async(std::launch::async, CheckFFmpeg);
  // Thread 2, the streaming preparation. Screen streaming's plugins, DTLS
  // certificate (an RSA key) and first negotiation take one core for a second
  // or more on a busy board, and a viewer must wait for them: prepared in the
  // background once the first screen has had its start, they are ready
  // before an operator's first look rather than holding up that viewer's
  // answer. A viewer arriving meanwhile starts what it needs itself.
  ScreenStreaming streaming;
  std::thread([&streaming] {
    std::this_thread::sleep_for(kStreamingPreparationDelay);
    streaming.prepare();
  }).detach();

  // config.yaml, second and third reads: the window's and the service's.
  // Their lines are written when the service starts, in that order.
  const ConfigRead window = readWindowConfig();
  const ConfigRead service = readServiceConfig();

  // The components. They live until the process ends: nothing here is ever
  // destroyed, as threads that use them run to the end (std::_Exit below).
  WindowHost host(metrics);
  App app(&host, metrics, appSettings(service.config));
  const Services services{.app = app,
                          .metrics = metrics,
                          .streaming = streaming,
                          .streamingSettings = streamingSettings(service.config),
                          .documents = documentSettings(service.config, std::move(description))};
  std::unique_ptr<ApiServer> server;

  std::once_flag earlyLinesWritten;
  auto writeEarlyLines = [&] {
    std::call_once(earlyLinesWritten, [&] {
      if (auto checked = ffmpegCheck.get(); !checked) {
        logf("WARNING: FFmpeg validation failed: {}. Screen streaming may not work.",
             checked.error());
      } else {
        logLine("FFmpeg validation successful: ffmpeg command is available and runnable.");
      }
      if (!window.warning.empty()) logLine(window.warning);
    });
  };

  // Thread 3, the service's start, once the window is shown: the start-up
  // lines, the kept configuration (the page's first event, ahead of any
  // screen the controller sends) and the server, whose polling threads and
  // worker pools then serve until the process ends. The thread ends there.
  auto startService = [&] {
    writeEarlyLines();
    logServiceConfig(service);
    app.RestoreKeptConfig();
    server = StartAPIServer(services, serverSettings(service.config));
  };

  // The main thread runs the window until it closes.
  WindowOptions options;
  options.title = window.config.Title;
  options.onShown = [&startService] { std::thread(startService).detach(); };
  options.onPageCall = bindAppOperations(app);
  if (auto ran = host.run(options); !ran) {
    writeEarlyLines();
    std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
  }
  std::fflush(stderr);
  // Server, capture and streaming threads end with the process.
  std::_Exit(0);
}

}  // namespace kestrova
