// The API server on loopback for the test and benchmark programs that drive
// it from outside (a browser, wrk, a validator).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "api/server.h"
#include "app/app.h"
#include "handlers/handlers.h"
#include "metrics/program_metrics.h"
#include "webrtc/webrtc.h"

namespace kestrova::testing {

// What a served API acts on, built as the program's start-up builds it,
// around the given host (none: events are only counted and logged).
struct ServedComponents {
  explicit ServedComponents(HostContext* host, DocumentSettings documents = {})
      : app(host, metrics),
        services{.app = app, .metrics = metrics, .streaming = streaming, .documents = documents} {}

  ProgramMetrics metrics;
  ScreenStreaming streaming;
  App app;
  Services services;
};

// Starts the server for `services` on 127.0.0.1 at a free port, with the
// access settings of `settings`; a program that cannot serve has nothing to
// do, so a failure ends it with status 1.
inline std::unique_ptr<ApiServer> startOnLoopback(const Services& services,
                                                  ServerSettings settings = {}) {
  settings.host = "127.0.0.1";
  settings.port = 0;
  settings.operatorPort = 0;
  auto server = ApiServer::Start(services, settings);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    std::exit(1);
  }
  return std::move(*server);
}

// Prints the port on a line of its own for whoever started the program, then
// serves until standard input closes.
inline void announcePortAndServe(const ApiServer& server) {
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace kestrova::testing
