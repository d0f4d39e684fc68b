#pragma once
// Keeps the gate's screen on: switches off the X server's screen saver and
// DPMS power saving while the window runs, and again whenever something
// switches them back on.
#include <glib.h>

typedef struct _XDisplay Display;

namespace kestrova {

class ScreenKeeper final {
 public:
  // On GTK's default display, after GTK is initialised; uses the main loop.
  ScreenKeeper();
  ~ScreenKeeper();
  ScreenKeeper(const ScreenKeeper&) = delete;
  ScreenKeeper& operator=(const ScreenKeeper&) = delete;

 private:
  static gboolean on_check_due(gpointer data);
  // True when something had to be switched off.
  bool switchOff();

  Display* display_ = nullptr;
  bool hasDpms_ = false;
  guint check_ = 0;
};

}  // namespace kestrova
