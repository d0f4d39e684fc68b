#pragma once
// The bridge between the program and the page in the web view: the page
// runtime injected into every load, display events into the page one batch at
// a time, the page's calls out to the program, a heartbeat, and a new page
// with the last events replayed when the web process ends or the page stops
// answering. Lives on the window's thread.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "base/result.h"
#include "glib/glib_owners.h"
#include "host/event_queue.h"
#include "host/page_call_messages.h"
#include "host/page_watchdog.h"
#include "host/reload_backoff.h"

namespace kestrova {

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
  // See PageWatchdog::pause.
  void pauseWatchdog(bool paused) { watchdog_.pause(paused); }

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
  void reloadAfterCrash(const char* why);

  PageEventQueue& events_;
  ProgramMetrics& metrics_;
  PageCallHandler onPageCall_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;  // a reference, so it is safe to leave after closing
  // Cancelled when the bridge goes, so late answers find nothing to call.
  GObjectPtr<GCancellable> alive_;

  // Answers that come from an earlier page (its generation) are ignored.
  std::uint64_t pageGeneration_ = 0;
  PageWatchdog watchdog_;
  SourceOwner heartbeat_;
  SourceOwner onDeliveryReport_;

  ReloadBackoff reloadBackoff_;
  SourceOwner reload_;
};

}  // namespace kestrova
