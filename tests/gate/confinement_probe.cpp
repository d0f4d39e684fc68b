// Runs the window host with a page that tries to leave for the address given
// on the command line; prints what the page reports ("REPORT <json>") until
// SIGTERM closes the window. Each navigation the host refuses, as it logs it,
// is also sent to the page as a "refused" event with the address, so that the
// page tries the next way out only once the host has decided on the last one
// (a later navigation would cancel an earlier one still waiting).
//
//   confinement_probe <address> <data folder>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "host/host.h"
#include "metrics/program_metrics.h"
#include "records/json.h"

using namespace kestrova;

namespace {

constexpr std::string_view kRefused = "Window host: refused to leave the built-in page for ";

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The host's log goes to standard error: through a pipe from here on, whose
// lines are passed on unchanged, each refusal also going to the page.
void relayRefusals(WindowHost& host) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const int logged = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  std::thread([&host, from = ends[0], logged] {
    FILE* lines = fdopen(from, "r");
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t length; lines && (length = getline(&line, &capacity, lines)) > 0;) {
      std::string_view text(line, static_cast<std::size_t>(length));
      writeAll(logged, text);
      if (text.ends_with('\n')) text.remove_suffix(1);
      if (const auto at = text.find(kRefused); at != std::string_view::npos) {
        std::string refused = "{\"url\":";
        appendJsonString(refused, text.substr(at + kRefused.size()));
        refused += "}";
        host.emitEvent("refused", std::move(refused));
      }
    }
    std::free(line);
  }).detach();
}

}  // namespace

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
  relayRefusals(host);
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
