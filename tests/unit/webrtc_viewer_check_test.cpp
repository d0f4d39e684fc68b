// The periodic check of every viewer's connection, on a clock the test sets:
// a connected viewer that falls silent is let go within 4 s of its last
// receiver report and never sooner than 3.5 s; one that does not connect, 15 s
// after its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "webrtc/peer_connection.h"

namespace kestrova {
namespace {

using enum ConnectionState;

constexpr gint64 kMs = G_TIME_SPAN_MILLISECOND;
// Any moment of the monotonic clock: the rule looks only at differences.
constexpr gint64 kAnswered = 7'000'000 * kMs;

TEST(WebrtcViewerCheck, ConnectedViewersGoWhenSilentOthersWhenNotConnectedInTime) {
  struct Case {
    const char* name;
    ConnectionState state;
    gint64 sinceAnswerMs;
    std::optional<gint64> silentMs;  // none: never heard from
    ConnectionState after;
  };
  const Case cases[] = {
      {"connected, reports on time", kConnected, 60'000, 1'000, kConnected},
      {"connected, two reports missed", kConnected, 60'000, 3'000, kConnected},
      {"connected, just under the limit", kConnected, 60'000, 3'400, kConnected},
      {"connected, past the limit", kConnected, 60'000, 3'600, kDisconnected},
      {"connected long after 15 s: its age is no reason", kConnected, 600'000, 200, kConnected},
      {"new, not yet 15 s", kNew, 14'900, std::nullopt, kNew},
      {"connecting, not yet 15 s", kConnecting, 14'900, std::nullopt, kConnecting},
      {"new, past 15 s", kNew, 15'100, std::nullopt, kFailed},
      {"connecting, past 15 s", kConnecting, 15'100, std::nullopt, kFailed},
      {"connecting, silent: only a connected viewer can fall silent", kConnecting, 5'000,
       std::nullopt, kConnecting},
  };
  for (const Case& c : cases) {
    const gint64 now = kAnswered + c.sinceAnswerMs * kMs;
    const gint64 lastRtcp = c.silentMs ? now - *c.silentMs * kMs : 0;
    EXPECT_EQ(checkedViewerState(c.state, now, kAnswered, lastRtcp), c.after) << c.name;
  }
}

// A viewer connected at kAnswered sends a receiver report every `spacingMs`
// until `stopsMs` after that; the checks run every kViewerCheckMs from
// kAnswered. Gives how long after its last report the check let it go.
gint64 letGoAfterLastReportMs(gint64 spacingMs, gint64 stopsMs) {
  gint64 lastReport = kAnswered;
  for (gint64 now = kAnswered; now < kAnswered + stopsMs * kMs + 60'000 * kMs;) {
    now += kViewerCheckMs * kMs;
    while (lastReport + spacingMs * kMs <= std::min(now, kAnswered + stopsMs * kMs)) {
      lastReport += spacingMs * kMs;
    }
    if (checkedViewerState(kConnected, now, kAnswered, lastReport) != kConnected) {
      return (now - lastReport) / kMs;
    }
  }
  return -1;  // never let go
}

TEST(WebrtcViewerCheck, ASilentViewerIsLetGoWithinFourSecondsOfItsLastReportNeverSooner) {
  // Browsers space their reports 0.5-1.5 s apart; the last one may come at
  // any moment between two checks.
  for (gint64 spacingMs : {500, 1000, 1500}) {
    for (gint64 stopsMs = 20'000; stopsMs < 20'000 + spacingMs + 2 * kViewerCheckMs;
         stopsMs += 10) {
      const gint64 after = letGoAfterLastReportMs(spacingMs, stopsMs);
      EXPECT_GT(after, 3500) << "reports every " << spacingMs << " ms until " << stopsMs;
      EXPECT_LE(after, 4000) << "reports every " << spacingMs << " ms until " << stopsMs;
    }
  }
}

}  // namespace
}  // namespace kestrova
