#pragma once
// The bridge between the program and the page in the web view: the page
// runtime injected into every load, display events into the page, the page's
// calls out to the program, and a new page with the last events replayed when
// the web process ends. Lives on the window's thread.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "event_queue.h"
#include "glib_owners.h"
#include "result.h"

namespace kestrova {

// A call from the page: operation name and its arguments as a JSON array;
// gives the JSON result or an error text.
using PageCallHandler =
    std::function<Result<std::string>(const std::string& method, const std::string& argsJson)>;

class EventBridge {
 public:
  EventBridge(PageEventQueue& events, PageCallHandler onPageCall);
  EventBridge(const EventBridge&) = delete;
  EventBridge& operator=(const EventBridge&) = delete;
  ~EventBridge();

  // The runtime script and the message channel, for the view to be built with.
  WebKitUserContentManager* contentManager() const { return content_.get(); }
  // Follows the view's page loads and web process; the view outlives the bridge.
  void attach(WebKitWebView* view);
  // Hands whatever the queue has for the page to it, in one script.
  void deliverWaiting();

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  void handleMessage(std::string_view message);
  void answerCall(std::string_view message);
  void evaluate(const std::string& script);
  void reloadAfterCrash(const char* why);

  PageEventQueue& events_;
  PageCallHandler onPageCall_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;  // a reference, so it is safe to leave after closing
  // A page that brings its process down again and again is reloaded after a
  // growing pause instead of in a tight loop.
  gint64 lastCrashUs_ = 0;
  guint reloadDelayMs_ = 0;
  SourceOwner reload_;
};

}  // namespace kestrova
