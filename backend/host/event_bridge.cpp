#include "host/event_bridge.h"

#include <memory>

#include "embedded/runtime_js.h"
#include "host/asset_scheme.h"
#include "host/delivery_report.h"
#include "log/log.h"
#include "metrics/program_metrics.h"

namespace kestrova {
namespace {

constexpr const char* kMessageHandler = "kestrova";

// Batches this large go to the page as one JSON text in an argument: the
// script parser would otherwise read every picture as a string literal.
constexpr std::size_t kLargeBatchBytes = 64 * 1024;
constexpr const char* kDispatchBatchBody =
    "const r = window.kestrovaRuntime;"
    "for (const [name, payload, seq] of JSON.parse(events)) r.dispatch(name, payload, seq);";

// Every event of the batch in one delivery, so a burst costs one round trip
// into the web process. Each carries its emission number, by which the page
// runtime counts what it got, in what order, and what was superseded. The
// batch as one JSON text, [["name",payload,seq],...], for the page to read with
// JSON.parse.
std::string batchJson(const std::deque<PageEvent>& batch) {
  std::size_t size = 2;
  for (const auto& event : batch) size += event.name.size() + event.payload.size() + 32;
  std::string json;
  json.reserve(size);
  json += '[';
  for (const auto& event : batch) {
    if (json.size() > 1) json += ',';
    json += "[\"";
    json += event.name;
    json += "\",";
    json += event.payload;
    json += ',';
    json += std::to_string(event.seq);
    json += ']';
  }
  json += ']';
  return json;
}

// The same batch as script: the JSON text above is a JavaScript literal too.
// The payloads are our own encoder's JSON (with U+2028/U+2029 escaped), so
// nothing in them can run as code.
std::string dispatchScript(const std::deque<PageEvent>& batch) {
  return "(r=>{for(const[n,p,s]of " + batchJson(batch) +
         ")r.dispatch(n,p,s);})(window.kestrovaRuntime)";
}

}  // namespace

struct EventBridge::SentScript {
  EventBridge* bridge;
  std::uint64_t pageGeneration;
  Purpose purpose;
};

EventBridge::EventBridge(PageEventQueue& events, PageCallHandler onPageCall,
                         ProgramMetrics& metrics)
    : events_(events),
      metrics_(metrics),
      onPageCall_(std::move(onPageCall)),
      content_(webkit_user_content_manager_new()),
      alive_(g_cancellable_new()) {
  g_autoptr(WebKitUserScript) runtime =
      webkit_user_script_new(kRuntimeJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), runtime);
  g_signal_connect(content_.get(), "script-message-received::kestrova",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), kMessageHandler);
}

EventBridge::~EventBridge() {
  g_cancellable_cancel(alive_.get());
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void EventBridge::attach(WebKitWebView* view) {
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref(view)));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  heartbeat_.reset(g_timeout_add(
      kHeartbeatIntervalMs,
      [](gpointer self) -> gboolean {
        static_cast<EventBridge*>(self)->checkPageAnswers();
        return G_SOURCE_CONTINUE;
      },
      this));
  // For an operator or a soak run: SIGUSR1 logs what was delivered so far.
  onDeliveryReport_.reset(addDeliveryReportSignal(
      [](gpointer self) -> gboolean {
        static_cast<EventBridge*>(self)->evaluateAnswered(kHeartbeatScript,
                                                          Purpose::kDeliveryReport);
        return G_SOURCE_CONTINUE;
      },
      this));
}

void EventBridge::deliverWaiting() {
  const auto batch = events_.take();
  if (batch.superseded > 0)
    logf("Window host: the page fell behind; {} older events were superseded by newer ones",
         batch.superseded);
  if (batch.events.empty()) return;
  std::size_t bytes = 0;
  for (const auto& event : batch.events) bytes += event.payload.size();
  if (bytes >= kLargeBatchBytes) {
    callAnswered(batchJson(batch.events));
  } else {
    evaluateAnswered(dispatchScript(batch.events), Purpose::kEvents);
  }
  metrics_.eventsDelivered += batch.events.size();
}

Status EventBridge::pageUp() const {
  if (watchdog_.loading() || reload_) return Error{"the page is not up"};
  return watchdog_.answering();
}

void EventBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  static_cast<EventBridge*>(self)->handleMessage(text);
}

// Messages are {"kind":"ready"} or {"kind":"call","id":N,"method":"...","args":[...]}.
void EventBridge::handleMessage(std::string_view message) {
  if (message.find("\"kind\":\"ready\"") != std::string_view::npos) {
    watchdog_.pageReady();
    events_.release();
    deliverWaiting();
    return;
  }
  if (const auto settle = answerPageCall(onPageCall_, message)) evaluate(*settle);
}

void EventBridge::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void EventBridge::evaluateAnswered(const std::string& script, Purpose purpose) {
  watchdog_.sent();
  webkit_web_view_evaluate_javascript(
      view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
      alive_.get(), on_script_answered, new SentScript{this, pageGeneration_, purpose});
}

void EventBridge::callAnswered(std::string batch) {
  watchdog_.sent();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  auto* text = new std::string(std::move(batch));
  g_variant_dict_insert_value(
      &arguments, "events",
      g_variant_new_from_data(
          G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, FALSE,
          [](gpointer data) { delete static_cast<std::string*>(data); }, text));
  webkit_web_view_call_async_javascript_function(
      view_.get(), kDispatchBatchBody, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
      alive_.get(), on_call_answered, new SentScript{this, pageGeneration_, Purpose::kEvents});
}

void EventBridge::on_call_answered(GObject* view, GAsyncResult* result, gpointer sent) {
  const std::unique_ptr<SentScript> script(static_cast<SentScript*>(sent));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (script->pageGeneration != script->bridge->pageGeneration_) return;
  script->bridge->onAnswer(script->purpose, value);
}

void EventBridge::on_script_answered(GObject* view, GAsyncResult* result, gpointer sent) {
  const std::unique_ptr<SentScript> script(static_cast<SentScript*>(sent));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // Cancelled: the bridge is gone.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // A script that failed in the page was still answered by it; one that went
  // to an earlier page says nothing about this one.
  if (script->pageGeneration != script->bridge->pageGeneration_) return;
  script->bridge->onAnswer(script->purpose, value);
}

void EventBridge::onAnswer(Purpose purpose, JSCValue* value) {
  watchdog_.answered();
  switch (purpose) {
    case Purpose::kEvents:
      events_.batchDone();
      deliverWaiting();
      break;
    case Purpose::kHeartbeat:
      break;
    case Purpose::kDeliveryReport:
      logDeliveryReport(events_.counters(), watchdog_.pagesReplaced(), value);
      break;
  }
}

// The scripts sent to a page that is going away will never count.
void EventBridge::forgetOutstandingScripts() {
  ++pageGeneration_;
  watchdog_.forgetSent();
}

void EventBridge::checkPageAnswers() {
  if (reload_) return;  // no page until the reload; it will be a new one
  if (watchdog_.awaitsNothing()) {
    evaluateAnswered(kHeartbeatScript, Purpose::kHeartbeat);
    return;
  }
  watchdog_.replaceIfHung(view_.get());
}

void EventBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* bridge = static_cast<EventBridge*>(self);
  bridge->forgetOutstandingScripts();
  bridge->watchdog_.loadStarted();
  bridge->events_.holdForLoad();
}

void EventBridge::on_web_process_terminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* bridge = static_cast<EventBridge*>(self);
  // Ended by the API only when a hung page is replaced.
  auto& reloads = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API
                      ? bridge->metrics_.reloadsPageHung
                      : bridge->metrics_.reloadsWebProcessLost;
  ++reloads;
  bridge->metrics_.pageReloaded();
  bridge->reloadAfterCrash(reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
}

void EventBridge::reloadAfterCrash(const char* why) {
  const guint pauseMs = reloadBackoff_.pauseAfterEnd(why);
  forgetOutstandingScripts();
  events_.holdLastForNewPage();
  reload_.reset(g_timeout_add(
      pauseMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<EventBridge*>(data);
        self->reload_.forget();
        self->reloadBackoff_.reloaded();
        // Loaded anew rather than reloaded: a web process that ended before
        // its first load committed leaves the view nothing to reload, and the
        // page (one address, its screens in memory) starts the same either way.
        webkit_web_view_load_uri(self->view_.get(), kPageUri);
        return G_SOURCE_REMOVE;
      },
      this));
}

}  // namespace kestrova
