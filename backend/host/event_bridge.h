#pragma once
// The bridge between the program and the page in the web view: the page
// runtime injected into every load, display events into the page one batch at
// a time, the page's calls out to the program, a heartbeat, and a new page
// with the last events replayed when the web process ends or the page stops
// answering. Lives on the window's thread.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "glib/glib_owners.h"
#include "host/event_queue.h"

namespace kestrova {

// A call from the page: operation name and its arguments as a JSON array;
// gives the JSON result or an error text.
using PageCallHandler =
    std::function<Result<std::string>(const std::string& method, const std::string& argsJson)>;

// SIGUSR1 asks the bridge for its delivery counts (logged). JavaScriptCore,
// which the window's process uses for the page's answers, takes SIGUSR1 for
// its garbage collector the first time that collector stops threads (after a
// few minutes of steady events) and the report never came again: this gives
// JavaScriptCore another signal in this process. Call it first in main,
// before JavaScriptCore starts (JSC_SIGNAL_FOR_GC in the environment of
// whoever started us still wins).
void keepSigusr1ForDeliveryReports();

class EventBridge {
 public:
  // Deliveries and page reloads are counted in `metrics`.
  EventBridge(PageEventQueue& events, PageCallHandler onPageCall, ProgramMetrics& metrics);
  EventBridge(const EventBridge&) = delete;
  EventBridge& operator=(const EventBridge&) = delete;
  ~EventBridge();

  // The runtime script and the message channel, for the view to be built with.
  WebKitUserContentManager* contentManager() const { return content_.get(); }
  // Follows the view's page loads and web process, and starts the heartbeat.
  void attach(WebKitWebView* view);
  // Hands whatever the queue has for the page to it, in one script.
  void deliverWaiting();
  // Whether the page on screen is the live one: loaded and subscribed, its
  // web process not ended since, and answering; else why not.
  Status pageUp() const;

 private:
  // What a script sent to the page was for, to act on its answer.
  enum class Purpose { kEvents, kHeartbeat, kDeliveryReport };
  struct SentScript;

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_script_answered(GObject* view, GAsyncResult* result, gpointer sent);

  void handleMessage(std::string_view message);
  void answerCall(std::string_view message);
  // Runs a script in the page without waiting for it.
  void evaluate(const std::string& script);
  // Runs a script in the page and expects its answer; a page that leaves it
  // unanswered too long is replaced.
  void evaluateAnswered(const std::string& script, Purpose purpose);
  void callAnswered(std::string batch);
  static void on_call_answered(GObject* view, GAsyncResult* result, gpointer sent);
  void onAnswer(Purpose purpose, JSCValue* value);
  void forgetOutstandingScripts();
  void checkPageAnswers();
  void replaceHungPage(gint64 silentUs);
  void reloadAfterCrash(const char* why);
  void logDelivery(JSCValue* pageCounters);

  PageEventQueue& events_;
  ProgramMetrics& metrics_;
  PageCallHandler onPageCall_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;  // a reference, so it is safe to leave after closing
  // Cancelled when the bridge goes, so late answers find nothing to call.
  GObjectPtr<GCancellable> alive_;

  // Scripts sent to the current page and not answered yet; answers that come
  // from an earlier page (its generation) are ignored.
  std::uint64_t pageGeneration_ = 0;
  int outstanding_ = 0;
  gint64 lastHeardUs_ = 0;            // last answer, or when the first outstanding script went
  bool pageLoading_ = true;           // from a load's start until its page subscribes
  gint64 loadingSilenceLimitUs_ = 0;  // how long a loading page may stay silent
  SourceOwner heartbeat_;
  SourceOwner onDeliveryReport_;
  std::uint64_t pagesReplaced_ = 0;

  // A page that brings its process down again and again is reloaded after a
  // growing pause instead of in a tight loop.
  gint64 lastReloadUs_ = 0;  // when the page was last reloaded after its process ended
  guint reloadDelayMs_ = 0;
  SourceOwner reload_;
};

}  // namespace kestrova
