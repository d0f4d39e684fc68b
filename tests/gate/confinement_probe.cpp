// Runs the window host with a page that tries to leave for the address given
// on the command line; prints what the page reports ("REPORT <json>") until
// SIGTERM closes the window.
//
//   confinement_probe <address> <data folder>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "metrics/program_metrics.h"
#include "records/json.h"

using namespace kestrova;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: confinement_probe <address> <data folder>\n");
    return 2;
  }
  std::string leave = "{\"url\":";
  appendJsonString(leave, argv[1]);
  leave += "}";

  WindowOptions options;
  options.assetRoot = "/kestrova/confinepage";
  options.dataDirectory = argv[2];
  static ProgramMetrics metrics;
  static WindowHost host(metrics);
  options.onShown = [leave] { host.emitEvent("leave", leave); };
  options.onPageCall = [](const std::string& method,
                          const std::string& args) -> Result<std::string> {
    if (method != "Report") return Error{"unknown " + method};
    std::printf("REPORT %s\n", args.substr(1, args.size() - 2).c_str());
    std::fflush(stdout);
    return std::string("null");
  };
  if (auto ran = host.run(options); !ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
