#pragma once
// The window host: one frameless full-screen GTK window with a WebKit view
// showing the page compiled into the program, the page runtime and the event
// bridge.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app.h"
#include "result.h"

namespace kestrova {

// A call from the page: operation name and its arguments as a JSON array;
// gives the JSON result or an error text.
using PageCallHandler = std::function<Result<std::string>(const std::string& method,
                                                          const std::string& argsJson)>;

struct WindowOptions {
  std::string title;
  // GResource path of the folder that holds index.html.
  std::string assetRoot = "/kestrova/page";
  // Called once on a thread of its own as soon as the run begins.
  std::function<void(HostContext*)> onStartup;
  PageCallHandler onPageCall;
  // Where the page's local storage lives; empty means the user data folder.
  std::string dataDirectory;
};

// Events emitted before the page has subscribed are held, in order, up to this
// many and this many payload bytes; past either the oldest are dropped (the
// newest screen, status and configuration are what the page needs).
inline constexpr std::size_t kHeldEventLimit = 256;
inline constexpr std::size_t kHeldBytesLimit = 64 * 1024 * 1024;

class WindowHost final : public HostContext {
 public:
  WindowHost() = default;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Opens the window and runs its event loop on the calling (main) thread
  // until the window closes. An error when the window cannot be set up.
  std::optional<std::string> run(const WindowOptions& options);

  void emitEvent(std::string_view name, std::string payloadJson) override;
  void openURL(const std::string& url) override;
  void quit() override;

  struct Event {
    std::string name;
    std::string payload;
    std::uint64_t seq = 0;
  };

 private:
  struct Impl;
  friend struct Impl;

  void scheduleFlush();
  void flush();
  void onPageReady();
  void onLoadStarted();
  void onWebProcessGone();

  std::mutex mu_;                     // guards everything below
  std::deque<Event> queue_;           // emitted, not yet delivered
  bool pageReady_ = false;
  bool flushScheduled_ = false;
  bool running_ = false;
  std::uint64_t nextSeq_ = 1;
  std::optional<Event> lastScreen_, lastConfig_, lastIndicator_;
  std::size_t droppedWhileHeld_ = 0;
  std::size_t heldBytes_ = 0;  // payload bytes in queue_

  Impl* impl_ = nullptr;  // GTK objects, touched on the main thread only
};

}  // namespace kestrova
