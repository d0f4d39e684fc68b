#pragma once
// The pause before the page is reloaded after its web process ended: a page
// that brings its process down again and again is reloaded after a growing
// pause instead of in a tight loop. Lives on the window's thread.
#include <glib.h>

namespace kestrova {

class ReloadBackoff {
 public:
  // The page's web process has just ended (`why`: "crashed" or
  // "terminated"): logs it with the reload to come and gives the pause
  // before that reload.
  guint pauseAfterEnd(const char* why);
  // The page was loaded anew, now.
  void reloaded() { lastReloadUs_ = g_get_monotonic_time(); }

 private:
  gint64 lastReloadUs_ = 0;  // when the page was last reloaded after its process ended
  guint reloadDelayMs_ = 0;
};

}  // namespace kestrova
