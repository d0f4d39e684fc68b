// The display program without its window: the application object and the real
// API server, for driving screen streaming from a browser. Run it in a working
// directory holding config.yaml (port 0: any free port) and, usually, an
// ffmpeg.exe; it prints "listening on PORT" once serving and runs until its
// standard input closes.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "api/server.h"
#include "app/app.h"
#include "metrics/program_metrics.h"
#include "program/settings.h"
#include "webrtc/webrtc.h"

using namespace kestrova;

namespace {

class HeadlessHost : public HostContext {
 public:
  void emitEvent(std::string_view, std::string) override {}
  void openURL(const std::string&) override {}
  void quit(std::chrono::milliseconds) override {}
};

}  // namespace

int main() {
  static HeadlessHost host;
  static ProgramMetrics metrics;
  static ScreenStreaming streaming;
  if (streaming.runtime().start()) preloadStreamingElements();
  // The settings as the program's start-up reads them.
  static const Config config = readServiceConfig().config;
  static App app(&host, metrics, appSettings(config));
  ServerSettings settings = serverSettings(config);
  settings.operatorPort = 0;  // the controller's port alone
  auto server = ApiServer::Start({.app = app,
                                  .metrics = metrics,
                                  .streaming = streaming,
                                  .streamingSettings = streamingSettings(config)},
                                 settings);
  if (!server) {
    std::fprintf(stderr, "cannot serve: %s\n", server.error().c_str());
    std::_Exit(1);
  }
  std::printf("listening on %u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::fflush(stderr);
  std::_Exit(0);
}
