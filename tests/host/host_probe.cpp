// Runs the window host with a test page and drives it from C++, for the host
// tests and the event-latency benchmark.
//
//   host_probe deliver   emits events before and after the page subscribes;
//                        prints every event the page reports, one per line:
//                        "REPORT <json>"; then takes lines from standard
//                        input: "EMIT <name> <json>", "OPEN <address>" (asks
//                        for the system browser), "WATCHDOG pause" and
//                        "WATCHDOG resume" (the host's hung-page watchdog),
//                        "SYNC", "QUIT"; SIGUSR1 logs a delivery report, as
//                        in the program. SYNC is answered from the window's
//                        thread once it has run what the lines before handed
//                        it (idle callbacks of one priority run in the order
//                        they were added), with the events handed to the page
//                        and superseded so far: on standard output
//                        "SYNCED {"delivered":N,"superseded":N}", then the
//                        log line "host probe: synced <how many so far>"
//   host_probe held-start  the same, but the first page stops short of
//                        subscribing, for good: it asks "Hold" first (as
//                        every page does) and only that first answer is yes,
//                        announced by "HELD" on standard output; a page
//                        stopped then is hung in its first load
//   host_probe latency   measures emit-to-listener round trips and prints them
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glib/glib_owners.h"
#include "host/delivery_report.h"
#include "host/host.h"
#include "log/log.h"
#include "metrics/program_metrics.h"
#include "records/json.h"

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex mu;
std::condition_variable changed;
std::vector<std::string> pongs;
bool loaded = false;
bool holdFirstPage = false;
bool heldOne = false;

Result<std::string> onPageCall(const std::string& method, const std::string& args) {
  std::lock_guard lock(mu);
  if (method == "Report") {
    std::printf("REPORT %s\n", args.substr(1, args.size() - 2).c_str());
    std::fflush(stdout);
    if (args.find("\"event\":\"loaded\"") != std::string::npos) loaded = true;
  } else if (method == "Pong") {
    pongs.push_back(args);
  } else if (method == "Hold") {
    const bool hold = holdFirstPage && !heldOne;
    heldOne = true;
    if (!hold) return std::string("false");
    std::printf("HELD\n");
    std::fflush(stdout);
    return std::string("true");
  } else {
    return Error{"unknown " + method};
  }
  changed.notify_all();
  return std::string("null");
}

void waitLoaded() {
  std::unique_lock lock(mu);
  changed.wait(lock, [] { return loaded; });
}

void deliverScenario(HostContext* host) {
  // Before the page has subscribed: must be held and delivered in order.
  host->emitEvent("config", toJson(ConfigData{.Mode = "dark"}));
  host->emitEvent("indicator",
                  toJson(IndicatorData{.Loop1 = true, .VersionServiceManless = "1.2"}));
  host->emitEvent("payment", toJson(PaymentData{.Message = "early", .LicensePlate = "B1"}));
  waitLoaded();
  host->emitEvent("limited", "{}");
  host->emitEvent("limited", "{}");
  host->emitEvent("limited", "{}");
  host->emitEvent("unsub", "{}");
  const std::string hostile =
      "\"quoted\" </script><script>window.injected=1</script> back\\slash \u2028line\u2029para "
      "${x} `tick` '); window.injected=2; ('";
  host->emitEvent("alert", toJson(AlertData{.Message = hostile, .CustomCode = "7", .IconUrl = ""}));
  // Large enough to be handed over as data rather than as script.
  host->emitEvent("alert", toJson(AlertData{.Message = hostile + std::string(100000, 'x') + hostile,
                                            .CustomCode = "8",
                                            .IconUrl = ""}));
  for (int i = 0; i < 1000; ++i)
    host->emitEvent("wait", toJson(WaitData{.Message = "burst", .CustomCode = std::to_string(i)}));
  std::printf("EMITTED\n");
  std::fflush(stdout);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// One round trip: emit "ping", wait for the page's "Pong".
double roundTripMs(HostContext* host, const std::string& payload) {
  std::unique_lock lock(mu);
  const std::size_t before = pongs.size();
  const auto start = Clock::now();
  lock.unlock();
  host->emitEvent("ping", payload);
  lock.lock();
  changed.wait(lock, [&] { return pongs.size() > before; });
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void latencyScenario(HostContext* host) {
  waitLoaded();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string small = toJson(WaitData{.Message = std::string(160, 'x'), .CustomCode = "1"});
  std::vector<double> smallTrips;
  for (int i = 0; i < 20; ++i) roundTripMs(host, small);  // warm-up
  for (int i = 0; i < 500; ++i) smallTrips.push_back(roundTripMs(host, small));

  const std::string picture = "data:image/jpeg;base64," + std::string(2 * 1024 * 1024, 'A');
  const std::string large = toJson(GateInData{.Message = "m",
                                              .LicensePlate = "B1",
                                              .TimeIn = "t",
                                              .Image1 = picture,
                                              .Image2 = picture,
                                              .Image3 = picture});
  std::vector<double> largeTrips;
  for (int i = 0; i < 30; ++i) largeTrips.push_back(roundTripMs(host, large));

  // A burst: 1000 pings emitted back to back; time until the last pong.
  std::unique_lock lock(mu);
  const std::size_t before = pongs.size();
  lock.unlock();
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) host->emitEvent("ping", "{\"n\":" + std::to_string(i) + "}");
  lock.lock();
  changed.wait(lock, [&] { return pongs.size() >= before + 1000; });
  const double burstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  bool inOrder = true;
  for (int i = 0; i < 1000; ++i)
    inOrder &= pongs[before + i] == "[{\"n\":" + std::to_string(i) + "}]";
  lock.unlock();

  std::printf("payload %zu B round trip: p50 %.2f ms, p99 %.2f ms (one-way about half)\n",
              small.size(), percentile(smallTrips, 0.5), percentile(smallTrips, 0.99));
  std::printf("payload %.1f MB round trip: p50 %.1f ms, p99 %.1f ms\n",
              static_cast<double>(large.size()) / 1e6, percentile(largeTrips, 0.5),
              percentile(largeTrips, 0.99));
  std::printf("burst of 1000 events: all delivered in %.1f ms, in order: %s\n", burstMs,
              inOrder ? "yes" : "NO");
  std::fflush(stdout);
  host->quit({});
}

// Answers "SYNC" from the window's thread: see the top of the file.
void answerSync(const ProgramMetrics& metrics) {
  dispatchToMainLoop([&metrics] {
    static unsigned long long synced = 0;
    std::printf("SYNCED {\"delivered\":%llu,\"superseded\":%llu}\n",
                static_cast<unsigned long long>(metrics.eventsDelivered.load()),
                static_cast<unsigned long long>(metrics.eventsSuperseded.load()));
    std::fflush(stdout);
    logf("host probe: synced {}", ++synced);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "deliver";
  holdFirstPage = mode == "held-start";
  keepSigusr1ForDeliveryReports();
  static ProgramMetrics metrics;
  static WindowHost host(metrics);
  WindowOptions options;
  options.title = "host probe";
  options.assetRoot = "/kestrova/testpage";
  options.onPageCall = onPageCall;
  if (argc > 2) options.dataDirectory = argv[2];
  // The scenarios wait on the page and on standard input: a thread of their own.
  options.onShown = [mode] {
    std::thread([mode, ctx = &host] {
      if (mode == "latency") {
        latencyScenario(ctx);
        return;
      }
      deliverScenario(ctx);
      for (std::string line; std::getline(std::cin, line);) {
        if (line == "QUIT") break;
        if (line.rfind("EMIT ", 0) == 0) {  // "EMIT name json"
          const auto space = line.find(' ', 5);
          ctx->emitEvent(line.substr(5, space - 5), line.substr(space + 1));
        } else if (line.rfind("OPEN ", 0) == 0) {
          ctx->openURL(line.substr(5));
        } else if (line == "WATCHDOG pause" || line == "WATCHDOG resume") {
          ctx->pauseWatchdog(line == "WATCHDOG pause");
        } else if (line == "SYNC") {
          answerSync(metrics);
        }
      }
      ctx->quit({});
    }).detach();
  };
  if (auto ran = host.run(options); !ran) std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
