#include "host/reload_backoff.h"

#include <algorithm>

#include "log/log.h"

namespace kestrova {
namespace {

// Web process recovery pauses: none when the page that ended had been up for
// a while; from 1 s doubling to 60 s while each new page ends within 10 s of
// its reload (a page that cannot stay up). Pausing on every second crash in
// a minute cost up to 4 s for a page that was merely killed twice.
constexpr gint64 kShortLivedPageUs = 10 * G_USEC_PER_SEC;
constexpr guint kFirstReloadDelayMs = 1000;
constexpr guint kLongestReloadDelayMs = 60000;

}  // namespace

guint ReloadBackoff::pauseAfterEnd(const char* why) {
  const gint64 now = g_get_monotonic_time();
  const bool again = lastReloadUs_ != 0 && now - lastReloadUs_ < kShortLivedPageUs;
  reloadDelayMs_ =
      again ? std::clamp(reloadDelayMs_ * 2, kFirstReloadDelayMs, kLongestReloadDelayMs) : 0;
  if (reloadDelayMs_ == 0) {
    logf("Window host: the page's web process ended ({}), reloading the page", why);
  } else {
    logf("Window host: the page's web process ended ({}) again, reloading the page in {} ms", why,
         reloadDelayMs_);
  }
  return reloadDelayMs_;
}

}  // namespace kestrova
