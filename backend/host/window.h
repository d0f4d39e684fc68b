#pragma once
// The frameless full-screen window and the web view in it, showing the page
// compiled into the program. Lives on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "glib/glib_owners.h"

namespace kestrova {

class PictureStore;

struct WindowSetup {
  std::string title;
  // GResource path of the folder that holds index.html.
  std::string assetRoot;
  // Where the page's local storage lives; empty means the user data folder.
  std::string dataDirectory;
  // The page runtime and its message channel.
  WebKitUserContentManager* content = nullptr;
  // Called once the window is gone, whoever closed it.
  std::function<void()> onClosed;
  // The camera pictures the page is given addresses of; outlives the window.
  PictureStore* pictures = nullptr;
  // WebKit's compositing on the GPU: off unless the gate asks for it.
  WebKitHardwareAccelerationPolicy acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
};

// The policy named by KESTROVA_HARDWARE_ACCELERATION ("never", "on-demand",
// "always"); unset or empty is never. Logs the policy when one is named, and
// why it stays never when the name is not one of these.
WebKitHardwareAccelerationPolicy hardwareAccelerationFromEnvironment();

class KioskWindow {
 public:
  explicit KioskWindow(WindowSetup setup);
  KioskWindow(const KioskWindow&) = delete;
  KioskWindow& operator=(const KioskWindow&) = delete;
  ~KioskWindow();

  WebKitWebView* view() const { return view_; }
  // Loads the page and shows the window.
  void show();
  // Closes the window, also while something holds a grab; SIGTERM and SIGINT
  // do the same.
  void close();

 private:
  static void on_window_destroyed(GtkWidget*, gpointer self);
  static void on_screen_changed(GdkScreen*, gpointer self);

  WindowSetup setup_;
  GtkWidget* window_ = nullptr;    // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  SourceOwner onSigterm_, onSigint_;
};

}  // namespace kestrova
