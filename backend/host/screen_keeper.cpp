#include "host/screen_keeper.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

#include "log/log.h"

namespace kestrova {
namespace {

// How soon a screen saver or power saving that something switched on again
// is switched off: well inside the shortest timeout X accepts for either.
constexpr guint kCheckIntervalS = 5;

}  // namespace

ScreenKeeper::ScreenKeeper() {
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  if (!gdkDisplay || !GDK_IS_X11_DISPLAY(gdkDisplay)) {
    logLine(
        "Screen: not an X display, so its screen saver and power saving cannot be switched off");
    return;
  }
  display_ = gdk_x11_display_get_xdisplay(gdkDisplay);
  int eventBase = 0;
  int errorBase = 0;
  hasDpms_ = DPMSQueryExtension(display_, &eventBase, &errorBase) && DPMSCapable(display_);
  if (!hasDpms_)
    logLine("Screen: the X server has no DPMS, so its power saving cannot be switched off");
  // While we are connected the saver stays suspended, even between a change
  // by someone else and our next check.
  if (XScreenSaverQueryExtension(display_, &eventBase, &errorBase))
    XScreenSaverSuspend(display_, True);
  switchOff();
  check_ = g_timeout_add_seconds(kCheckIntervalS, on_check_due, this);
}

ScreenKeeper::~ScreenKeeper() {
  if (check_) g_source_remove(check_);
}

gboolean ScreenKeeper::on_check_due(gpointer data) {
  if (static_cast<ScreenKeeper*>(data)->switchOff())
    logLine("Screen: the screen saver or power saving was switched on again, switched it off");
  return G_SOURCE_CONTINUE;
}

bool ScreenKeeper::switchOff() {
  bool changed = false;
  int timeout = 0;
  int interval = 0;
  int preferBlanking = 0;
  int allowExposures = 0;
  XGetScreenSaver(display_, &timeout, &interval, &preferBlanking, &allowExposures);
  if (timeout != 0) {
    XSetScreenSaver(display_, 0, interval, preferBlanking, allowExposures);
    XResetScreenSaver(display_);
    changed = true;
  }
  if (hasDpms_) {
    CARD16 level = 0;
    BOOL enabled = False;
    if (DPMSInfo(display_, &level, &enabled) && (enabled || level != DPMSModeOn)) {
      // The server refuses a forced level (BadMatch) once DPMS is disabled,
      // and disabling it turns the monitor on: force first, then disable.
      // Whatever another client changes in between must not end the
      // program, which an X error does by default.
      GdkDisplay* gdkDisplay = gdk_x11_lookup_xdisplay(display_);
      gdk_x11_display_error_trap_push(gdkDisplay);
      if (enabled && level != DPMSModeOn) DPMSForceLevel(display_, DPMSModeOn);
      DPMSDisable(display_);
      gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
      changed = true;
    }
  }
  XFlush(display_);
  return changed;
}

}  // namespace kestrova
