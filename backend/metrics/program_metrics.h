#pragma once
// The program's own figures since it started, for /metrics: bumped from any
// thread with atomics (no lock on the request or delivery path), read when
// scraped.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/request_counts.h"
#include "records/display_commands.h"

namespace kestrova {

// The screens the page can show: "home" until the first screen event, then
// the screen of every display command that shows one.
inline constexpr auto kScreens = [] {
  constexpr std::size_t count = [] {
    std::size_t screens = 1;
    forEachCommand([&screens](const auto& row) { screens += row.screen; });
    return screens;
  }();
  std::array<std::string_view, count> screens{"home"};
  std::size_t at = 1;
  forEachCommand([&](const auto& row) {
    if (row.screen) screens[at++] = row.event();
  });
  return screens;
}();

// The lamps of the status strip that the controller sets, by their field
// names, in the strip's order.
inline constexpr std::array<std::string_view, 10> kLamps = {
    "button_1",     "button_2",       "loop_1",    "loop_2",  "limit_top",
    "limit_bottom", "payment_reader", "qr_reader", "printer", "network"};
using LampStates = std::array<bool, kLamps.size()>;

// Made by the program's start-up before anything else, so that the uptime
// counts from then, and handed to every component that counts.
class ProgramMetrics {
 public:
  ProgramMetrics();
  ProgramMetrics(const ProgramMetrics&) = delete;
  ProgramMetrics& operator=(const ProgramMetrics&) = delete;

  RequestCounts requests;
  std::atomic<std::uint64_t> eventsDelivered{0};   // handed to the page
  std::atomic<std::uint64_t> eventsSuperseded{0};  // dropped for newer ones while the page lagged
  std::atomic<std::uint64_t> reloadsWebProcessLost{0};
  std::atomic<std::uint64_t> reloadsPageHung{0};
  // Access control, shown only when config.yaml turns some of it on.
  std::atomic<bool> accessControlled{false};
  std::atomic<std::uint64_t> connectionsRefused{0};  // not in allowed_clients
  std::atomic<std::uint64_t> wrongTokens{0};
  std::atomic<std::uint64_t> clientsBlocked{0};  // for guessing tokens

  // A display event was sent; screen events change the screen shown, and
  // every event but the configuration is a command from the controller.
  void eventEmitted(std::string_view name);
  // The lamps of an indicator command, as sent to the page.
  void lampsSent(const LampStates& lamps);
  // The page was reloaded (its web process lost, or hung and replaced).
  void pageReloaded();

  // Uptime, build, screen, requests, page delivery and reloads, and the
  // resident memory of the program and of the processes it started.
  void appendTo(Exposition& out) const;

 private:
  const std::chrono::steady_clock::time_point started_;
  // Screen changes are rare: a lock keeps the screen and its time together.
  mutable std::mutex screenMu_;
  std::string_view screen_ = kScreens[0];
  std::chrono::system_clock::time_point screenChanged_;
  // Microseconds since the epoch; 0 for never.
  std::atomic<std::int64_t> lastCommandUs_{0};
  std::atomic<std::int64_t> lastIndicatorUs_{0};
  std::atomic<std::int64_t> lastReloadUs_{0};
  // One bit per lamp of kLamps, lit ones set; meaningful once an indicator
  // has been sent.
  std::atomic<std::uint32_t> lampsLit_{0};
};

}  // namespace kestrova
