/*
 * Records the program's figures as things happen and writes them out as metric families when
 * asked. eventEmitted, lampsSent and pageReloaded store the latest states and times, while the
 * public counters are only read here. appendTo starts each family and then adds its samples to the
 * given Exposition. The screen and its time share a mutex; the lamps rely on the order of two
 * atomic stores instead.
 */
#include "metrics/program_metrics.h"

#include <algorithm>

#include "metrics/resident_memory.h"

namespace kestrova {
namespace {

double secondsSinceEpoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::int64_t microsecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time kept as microseconds since the epoch, as a gauge in seconds; nothing
// (the family alone) while it never happened.
void timestampSample(Exposition& out, std::string_view name, std::string_view help,
                     const std::atomic<std::int64_t>& us) {
  out.family(name, Exposition::Type::kGauge, help);
  // Dividing by a double keeps the fraction: 1500000 microseconds are written as 1.5.
  if (const std::int64_t value = us.load(); value != 0) out.sample(name, {}, value / 1e6);
}

}  // namespace

// The steady clock serves for the uptime, which must not jump when the system time is set; the
// screen time is shown as Unix time and so needs the system clock.
ProgramMetrics::ProgramMetrics()
    : started_(std::chrono::steady_clock::now()),
      screenChanged_(std::chrono::system_clock::now()) {}

void ProgramMetrics::eventEmitted(std::string_view name) {
  // Stored before the screen lookup, because events that are no screen return early below and must
  // still move this time.
  if (name != "config") lastCommandUs_.store(microsecondsNow());
  const auto screen = std::find(kScreens.begin(), kScreens.end(), name);
  if (screen == kScreens.end()) return;  // configuration and lamps are no screen
  std::lock_guard lock(screenMu_);
  // The view is taken from kScreens, not from `name`, whose text may be gone by the time of a
  // scrape. Sending the same screen again also renews its time.
  screen_ = *screen;
  screenChanged_ = std::chrono::system_clock::now();
}

void ProgramMetrics::lampsSent(const LampStates& lamps) {
  std::uint32_t lit = 0;
  // Lamp i goes to bit i: with only button_1 and loop_1 lit (indexes 0 and 2), the result is 1 + 4
  // = 5. The word has room for 32 lamps.
  for (std::size_t lamp = 0; lamp < lamps.size(); ++lamp) lit |= std::uint32_t{lamps[lamp]} << lamp;
  // The lamps first: a scrape that sees the time sees these lamps or newer.
  lampsLit_.store(lit);
  lastIndicatorUs_.store(microsecondsNow());
}

void ProgramMetrics::pageReloaded() { lastReloadUs_.store(microsecondsNow()); }

void ProgramMetrics::appendTo(Exposition& out) const {
  using Type = Exposition::Type;
  out.family("kestrova_uptime_seconds", Type::kGauge, "Seconds since the program started.");
  out.sample("kestrova_uptime_seconds", {},
             std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
  out.family("kestrova_build_info", Type::kGauge, "The program's version; always 1.");
  out.sample("kestrova_build_info", {{"version", KESTROVA_VERSION}}, std::uint64_t{1});
  // The display's own clock, so that the times below can be read against it
  // by a client whose clock differs.
  out.family("kestrova_time_seconds", Type::kGauge, "The display's clock: Unix time now.");
  out.sample("kestrova_time_seconds", {}, secondsSinceEpoch(std::chrono::system_clock::now()));

  // Copied out under the lock and formatted after it, so that a scrape holds up eventEmitted only
  // for the copy and never pairs a new screen with an old time.
  std::string_view screen;
  std::chrono::system_clock::time_point changed;
  {
    std::lock_guard lock(screenMu_);
    screen = screen_;
    changed = screenChanged_;
  }
  out.family("kestrova_screen", Type::kGauge,
             "1 for the screen last sent to the page, 0 for the others.");
  // Every screen gets a sample each time, so the one just left drops to 0 instead of vanishing.
  for (const auto name : kScreens) {
    out.sample("kestrova_screen", {{"screen", name}}, std::uint64_t{name == screen});
  }
  out.family("kestrova_screen_changed_timestamp_seconds", Type::kGauge,
             "Unix time of the last screen change (the start for the first screen).");
  out.sample("kestrova_screen_changed_timestamp_seconds", {}, secondsSinceEpoch(changed));

  timestampSample(out, "kestrova_last_command_timestamp_seconds",
                  "Unix time of the controller's last display command, lamps included; none "
                  "until the first.",
                  lastCommandUs_);
  timestampSample(out, "kestrova_last_indicator_timestamp_seconds",
                  "Unix time of the controller's last lamp update; none until the first.",
                  lastIndicatorUs_);
  out.family("kestrova_indicator", Type::kGauge,
             "1 for a lamp lit in the last lamp update, 0 for one unlit; none until the first.");
  // The time is read before the lamps, the reverse of the order in lampsSent, so a time other than
  // 0 means the lamps have been stored.
  if (lastIndicatorUs_.load() != 0) {
    const std::uint32_t lit = lampsLit_.load();
    for (std::size_t lamp = 0; lamp < kLamps.size(); ++lamp) {
      // With 5 stored, shifting by 2 gives 1 for loop_1 and shifting by 3 gives 0 for loop_2.
      out.sample("kestrova_indicator", {{"lamp", kLamps[lamp]}}, std::uint64_t{(lit >> lamp) & 1});
    }
  }

  requests.appendTo(out);

  // Each counter is loaded on its own, so figures in one scrape may be a few events apart.
  out.family("kestrova_page_events_delivered_total", Type::kCounter,
             "Display events handed to the page.");
  out.sample("kestrova_page_events_delivered_total", {}, eventsDelivered.load());
  out.family("kestrova_page_events_superseded_total", Type::kCounter,
             "Display events dropped for a newer one of their kind while the page lagged.");
  out.sample("kestrova_page_events_superseded_total", {}, eventsSuperseded.load());
  out.family("kestrova_page_reloads_total", Type::kCounter,
             "Page reloads, by reason: its web process lost, or the page hung and replaced.");
  out.sample("kestrova_page_reloads_total", {{"reason", "web_process_lost"}},
             reloadsWebProcessLost.load());
  out.sample("kestrova_page_reloads_total", {{"reason", "page_hung"}}, reloadsPageHung.load());
  timestampSample(out, "kestrova_last_page_reload_timestamp_seconds",
                  "Unix time of the last page reload; none until the first.", lastReloadUs_);

  // While the flag is off these families are left out altogether, headers included, rather than
  // shown as zeros.
  if (accessControlled.load()) {
    out.family("kestrova_connections_refused_total", Type::kCounter,
               "Connections closed at once: the client is not in allowed_clients.");
    out.sample("kestrova_connections_refused_total", {}, connectionsRefused.load());
    out.family("kestrova_wrong_tokens_total", Type::kCounter,
               "Requests refused for a token that is neither the api_token nor the viewer_token.");
    out.sample("kestrova_wrong_tokens_total", {}, wrongTokens.load());
    out.family(
        "kestrova_clients_blocked_total", Type::kCounter,
        "Times a client address was refused for a minute for sending too many wrong tokens.");
    out.sample("kestrova_clients_blocked_total", {}, clientsBlocked.load());
  }

  out.family("kestrova_resident_memory_bytes", Type::kGauge,
             "Resident memory of the program and of the processes it started, by kind.");
  // Processes of one kind are already added up, so two web processes make one sample. A kind with
  // no process running has no sample.
  for (const auto& [kind, bytes] : residentMemoryByKind()) {
    out.sample("kestrova_resident_memory_bytes", {{"process", kind}}, bytes);
  }
}

}  // namespace kestrova
