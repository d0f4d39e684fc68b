#pragma once
// The hung-page watchdog: counts the scripts the page has not answered yet
// and when it was last heard from, and ends the web process of a page that
// stays silent too long (which reloads it). The bridge asks the page for a
// sign of life on a heartbeat and tells the watchdog what it sends, what
// comes back and when a page loads. Lives on the window's thread.
#include <webkit2/webkit2.h>

#include <cstdint>

#include "base/result.h"

namespace kestrova {

// The page is asked for a sign of life twice a second while nothing else is
// waiting for its answer.
inline constexpr guint kHeartbeatIntervalMs = 500;
inline constexpr const char* kHeartbeatScript = "window.kestrovaRuntime.heartbeat()";

class PageWatchdog {
 public:
  PageWatchdog();

  // A script that expects an answer went to the page.
  void sent();
  // The page answered one.
  void answered();
  // The page is going away: what was sent to it will never be answered.
  void forgetSent() { outstanding_ = 0; }
  // A page load started; the page loaded and subscribed.
  void loadStarted() { pageLoading_ = true; }
  void pageReady();

  bool loading() const { return pageLoading_; }
  // Whether the page has answered lately; else for how long it has not.
  Status answering() const;
  // Nothing sent waits for an answer: the time to ask for a sign of life.
  bool awaitsNothing() const { return outstanding_ == 0; }
  // Ends the web process of `view` when its page has been silent past its
  // limit.
  void replaceIfHung(WebKitWebView* view);
  // While paused no page is taken as hung, and on resuming its silence counts
  // from then: for a test that stops the page on purpose for longer than the
  // limit, and must not have it replaced.
  void pause(bool paused);
  std::uint64_t pagesReplaced() const { return pagesReplaced_; }

 private:
  void replaceHungPage(WebKitWebView* view, gint64 silentUs);

  int outstanding_ = 0;
  gint64 lastHeardUs_ = 0;        // last answer, or when the first outstanding script went
  bool pageLoading_ = true;       // from a load's start until its page subscribes
  gint64 loadingSilenceLimitUs_;  // how long a loading page may stay silent
  bool paused_ = false;
  std::uint64_t pagesReplaced_ = 0;
};

}  // namespace kestrova
