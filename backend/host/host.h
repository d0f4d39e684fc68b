#pragma once
// The window host: runs the kiosk window on the main thread and is the
// program's way into the page (display events, the system browser, quitting).
#include <functional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "host/event_bridge.h"
#include "host/event_queue.h"
#include "host/picture_store.h"

namespace kestrova {

class KioskWindow;

struct WindowOptions {
  std::string title;
  // GResource path of the folder that holds index.html.
  std::string assetRoot = "/kestrova/page";
  // Called once on the window's thread when the window is shown, before its
  // loop runs: what may take long starts a thread of its own from here.
  std::function<void()> onShown;
  PageCallHandler onPageCall;
  // Where the page's local storage lives; empty means the user data folder.
  std::string dataDirectory;
};

class WindowHost final : public HostContext {
 public:
  // Page deliveries and reloads are counted in `metrics`.
  explicit WindowHost(ProgramMetrics& metrics) : metrics_(metrics), events_(metrics) {}
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Opens the window and runs its event loop on the calling (main) thread
  // until the window closes. An error when the window cannot be set up.
  Status run(const WindowOptions& options);

  void emitEvent(std::string_view name, std::string payloadJson) override;
  void openURL(const std::string& url) override;
  void quit(std::chrono::milliseconds delay) override;
  // A copy of the frame the web view shows, made on the window's thread.
  void snapshotPage(SnapshotDone done) override;
  // For tests that stop the page on purpose: while paused, a silent page is
  // not replaced (PageWatchdog::pause). Applied on the window's thread, after
  // what was handed to it before.
  void pauseWatchdog(bool paused);

 private:
  ProgramMetrics& metrics_;
  // Events are queued from the first emit to the end of the process, whatever
  // the window does.
  PageEventQueue events_;
  // Camera pictures of the events, kept for the page to load by address.
  PictureStore pictures_;
  // Set and cleared by run(); read only on the main thread.
  KioskWindow* window_ = nullptr;
  EventBridge* bridge_ = nullptr;
};

}  // namespace kestrova
