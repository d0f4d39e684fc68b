#include "host/page_watchdog.h"

#include <algorithm>
#include <string>

#include "log/log.h"

namespace kestrova {
namespace {

// Silent for 4 s while asked twice a second, a page is taken as hung: a page
// busy with the largest payload answers well within that on the kiosk's
// board, and a replaced page is back on screen about 2 s later. A page that
// is still loading gets longer: a new web process starting on a busy machine
// has been seen to take 5 s before its first answer.
constexpr gint64 kPageSilenceLimitUs = 4 * G_USEC_PER_SEC;
constexpr gint64 kLoadingPageSilenceLimitUs = 15 * G_USEC_PER_SEC;
// A page silent this long may show a frame that is no longer true: it is
// not shown as the page's picture.
constexpr gint64 kPageStaleUs = 2 * G_USEC_PER_SEC;
// A page replaced while still loading gets twice the time, up to this: on a
// board slowed down (by its load, by emulation) a fixed limit would end
// every new web process before its first answer, for ever.
constexpr gint64 kLongestLoadingSilenceLimitUs = 120 * G_USEC_PER_SEC;

}  // namespace

PageWatchdog::PageWatchdog() : loadingSilenceLimitUs_(kLoadingPageSilenceLimitUs) {}

void PageWatchdog::sent() {
  if (outstanding_++ == 0) lastHeardUs_ = g_get_monotonic_time();
}

void PageWatchdog::answered() {
  --outstanding_;
  lastHeardUs_ = g_get_monotonic_time();
}

void PageWatchdog::pageReady() {
  pageLoading_ = false;
  loadingSilenceLimitUs_ = kLoadingPageSilenceLimitUs;
}

Status PageWatchdog::answering() const {
  const gint64 silentUs = outstanding_ > 0 ? g_get_monotonic_time() - lastHeardUs_ : 0;
  if (silentUs > kPageStaleUs) {
    return Error{"the page has not answered for " + std::to_string(silentUs / 1000) + " ms"};
  }
  return {};
}

void PageWatchdog::pause(bool paused) {
  paused_ = paused;
  lastHeardUs_ = g_get_monotonic_time();
}

void PageWatchdog::replaceIfHung(WebKitWebView* view) {
  if (paused_) return;
  const gint64 silentUs = g_get_monotonic_time() - lastHeardUs_;
  if (silentUs > (pageLoading_ ? loadingSilenceLimitUs_ : kPageSilenceLimitUs))
    replaceHungPage(view, silentUs);
}

void PageWatchdog::replaceHungPage(WebKitWebView* view, gint64 silentUs) {
  logf("Window host: the page has not answered for {} ms, ending its web process", silentUs / 1000);
  ++pagesReplaced_;
  if (pageLoading_)
    loadingSilenceLimitUs_ = std::min(2 * loadingSilenceLimitUs_, kLongestLoadingSilenceLimitUs);
  // Reported through "web-process-terminated", which reloads the page.
  webkit_web_view_terminate_web_process(view);
}

}  // namespace kestrova
