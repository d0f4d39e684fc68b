#include "host.h"

#include <gio/gio.h>
#include <malloc.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <simdjson.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "json.h"
#include "log.h"
#include "runtime_js.h"

namespace kestrova {
namespace {

// Camera pictures reach the page as multi-megabyte JSON texts that are copied
// a few times on their way (our queue, WebKit's IPC, the web process). With
// glibc's defaults every such buffer is a fresh mmap whose pages all fault in,
// which costs far more than the copies themselves. Serve them from the heap
// and keep a bounded amount of freed memory for the next picture, here and in
// WebKit's processes (they inherit the environment; a value set by whoever
// started us wins).
// Web process recovery pauses: none for a first crash; from 1 s doubling to
// 60 s while crashes follow each other within a minute.
constexpr gint64 kCrashRepeatWindowUs = 60 * G_USEC_PER_SEC;
constexpr guint kFirstReloadDelayMs = 1000;
constexpr guint kLongestReloadDelayMs = 60000;

constexpr std::size_t kLargeBufferMmapThreshold = 32u << 20;
constexpr std::size_t kRetainedFreeMemory = 64u << 20;

void keepLargeBuffersInHeap() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferMmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kRetainedFreeMemory));
  const std::string tunables = "glibc.malloc.mmap_threshold=" +
                               std::to_string(kLargeBufferMmapThreshold) +
                               ":glibc.malloc.trim_threshold=" + std::to_string(kRetainedFreeMemory);
  setenv("GLIBC_TUNABLES", tunables.c_str(), 0);
}

constexpr const char* kScheme = "kestrova";
// The page's origin: local storage is keyed by it, so it never changes.
constexpr const char* kStartUri = "kestrova://app/index.html";
constexpr const char* kMessageHandler = "kestrova";

bool isScreenEvent(std::string_view name) {
  return name != "config" && name != "indicator";
}

const char* mediaTypeFor(std::string_view path) {
  struct Entry {
    std::string_view ending;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},  {".webp", "image/webp"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},     {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},     {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  for (const auto& entry : kTypes)
    if (path.ends_with(entry.ending)) return entry.type;
  return "application/octet-stream";
}

// A request path stays inside the asset tree: absolute, no "." or ".."
// segments, no empty segments, no escapes or backslashes.
bool isSafeAssetPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find_first_of("\\%") != std::string_view::npos) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    if (segment.empty() && end != path.size()) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

struct WindowHost::Impl {
  WindowHost* host = nullptr;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  guint sigterm = 0;
  guint sigint = 0;
  // Web process recovery: a page that brings its process down again and again
  // is reloaded after a growing pause instead of in a tight loop.
  gint64 lastCrashUs = 0;
  guint reloadDelayMs = 0;
  guint reloadSource = 0;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    if (!isSafeAssetPath(path)) {
      g_autoptr(GError) error =
          g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "path outside the page: %s",
                      path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      return;
    }
    const std::string resource = self->options.assetRoot + path;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes =
        g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
      webkit_uri_scheme_request_finish_error(request, error);
      return;
    }
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, mediaTypeFor(path));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    g_autofree char* text = jsc_value_to_string(value);
    self->handleMessage(text);
  }

  void handleMessage(const char* text) {
    // Messages are {"kind":"ready"} or {"kind":"call","id":N,"method":"...","args":[...]}.
    std::string_view message(text);
    if (message.find("\"kind\":\"ready\"") != std::string_view::npos) {
      host->onPageReady();
      return;
    }
    PageCall call;
    if (!parsePageCall(message, call)) return;
    std::string script;
    if (!options.onPageCall) {
      script = settleScript(call.id, "no operations are bound", "null");
    } else {
      auto outcome = options.onPageCall(call.method, call.argsJson);
      script = outcome ? settleScript(call.id, "", *outcome)
                       : settleScript(call.id, outcome.error(), "null");
    }
    evaluate(script);
  }

  struct PageCall {
    std::int64_t id = 0;
    std::string method;
    std::string argsJson;
  };
  static bool parsePageCall(std::string_view message, PageCall& call);

  static std::string settleScript(std::int64_t id, const std::string& error,
                                  const std::string& resultJson) {
    std::string script = "window.kestrovaRuntime.settle(" + std::to_string(id) + ",";
    if (error.empty()) {
      script += "null";
    } else {
      appendJsonString(script, error);
    }
    script += "," + resultJson + ")";
    return script;
  }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Impl*>(data)->host->onLoadStarted();
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gint64 now = g_get_monotonic_time();
    const bool again = self->lastCrashUs != 0 && now - self->lastCrashUs < kCrashRepeatWindowUs;
    self->lastCrashUs = now;
    self->reloadDelayMs =
        again ? std::clamp(self->reloadDelayMs * 2, kFirstReloadDelayMs, kLongestReloadDelayMs) : 0;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated";
    if (self->reloadDelayMs == 0) {
      logf("Window host: the page's web process ended ({}), reloading the page", why);
    } else {
      logf("Window host: the page's web process ended ({}) again, reloading the page in {} ms", why,
           self->reloadDelayMs);
    }
    self->host->onWebProcessGone();
    if (self->reloadSource) g_source_remove(self->reloadSource);
    self->reloadSource = g_timeout_add(self->reloadDelayMs, on_reload_due, self);
  }

  static gboolean on_reload_due(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->reloadSource = 0;
    webkit_web_view_reload(self->view);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;  // no context menu
  }

  static gboolean on_quit_signal(gpointer data) {
    static_cast<Impl*>(data)->close();
    return G_SOURCE_CONTINUE;
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    if (self->loop) g_main_loop_quit(self->loop);
  }

  void close() {
    // Drop any grab first: a grab must not keep the window from closing.
    if (GtkWidget* grabbed = gtk_grab_get_current()) gtk_grab_remove(grabbed);
    if (window) gtk_widget_destroy(window);
  }
};

// The runtime's call message: {"kind":"call","id":N,"method":"...","args":[...]}.
bool WindowHost::Impl::parsePageCall(std::string_view message, PageCall& call) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(message.data(), message.size()).get(root)) return false;
  std::int64_t id = 0;
  std::string_view method;
  simdjson::dom::array args;
  if (root["id"].get(id) || root["method"].get(method) || root["args"].get(args)) return false;
  call.id = id;
  call.method = std::string(method);
  call.argsJson = simdjson::minify(args);
  return true;
}

std::optional<std::string> WindowHost::run(const WindowOptions& options) {
  keepLargeBuffersInHeap();  // before GTK starts threads that read the environment
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");

  Impl impl;
  impl.host = this;
  impl.options = options;
  impl.loop = g_main_loop_new(nullptr, FALSE);

  std::string dataDir = options.dataDirectory;
  if (dataDir.empty()) {
    g_autofree char* path = g_build_filename(g_get_user_data_dir(), "kestrova-display", nullptr);
    dataDir = path;
  }
  g_autofree char* cacheDir = g_build_filename(g_get_user_cache_dir(), "kestrova-display", nullptr);
  g_autoptr(WebKitWebsiteDataManager) dataManager = webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir, nullptr);
  g_autoptr(WebKitWebContext) context =
      webkit_web_context_new_with_website_data_manager(dataManager);
  // One built-in page that never navigates: no back-forward or memory caches
  // to keep around.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, Impl::on_scheme_request, &impl,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_autoptr(WebKitUserScript) runtime = webkit_user_script_new(
      kRuntimeJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, runtime);
  g_signal_connect(content, "script-message-received::kestrova",
                   G_CALLBACK(Impl::on_script_message), &impl);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "javascript-can-access-clipboard", FALSE, "enable-page-cache", FALSE,
      // The page shows text and pictures: none of the engines below is used.
      "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE,
      "enable-mediasource", FALSE, "enable-media-stream", FALSE, "enable-encrypted-media", FALSE,
      "enable-smooth-scrolling", FALSE, nullptr);

  impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
  g_object_unref(settings);
  const GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(impl.view, &black);
  g_signal_connect(impl.view, "context-menu", G_CALLBACK(Impl::on_context_menu), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(Impl::on_load_changed), &impl);
  g_signal_connect(impl.view, "web-process-terminated",
                   G_CALLBACK(Impl::on_web_process_terminated), &impl);

  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl.window), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(impl.window), FALSE);
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(impl.window),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Without a window manager fullscreen alone does not size the window:
  // cover the monitor explicitly.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_set_default_size(GTK_WINDOW(impl.window), area.width, area.height);
    gtk_window_move(GTK_WINDOW(impl.window), area.x, area.y);
  }
  gtk_window_fullscreen(GTK_WINDOW(impl.window));
  gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
  g_signal_connect(impl.window, "destroy", G_CALLBACK(Impl::on_window_destroy), &impl);

  impl.sigterm = g_unix_signal_add(SIGTERM, Impl::on_quit_signal, &impl);
  impl.sigint = g_unix_signal_add(SIGINT, Impl::on_quit_signal, &impl);

  {
    std::lock_guard lock(mu_);
    impl_ = &impl;
    running_ = true;
  }
  webkit_web_view_load_uri(impl.view, kStartUri);
  gtk_widget_show_all(impl.window);

  if (options.onStartup) {
    std::thread([this, start = options.onStartup] { start(this); }).detach();
  }

  g_main_loop_run(impl.loop);

  {
    std::lock_guard lock(mu_);
    running_ = false;
    impl_ = nullptr;
  }
  g_source_remove(impl.sigterm);
  g_source_remove(impl.sigint);
  if (impl.reloadSource) g_source_remove(impl.reloadSource);
  if (impl.window) gtk_widget_destroy(impl.window);
  g_main_loop_unref(impl.loop);
  return std::nullopt;
}

void WindowHost::emitEvent(std::string_view name, std::string payloadJson) {
  {
    std::lock_guard lock(mu_);
    Event event{std::string(name), std::move(payloadJson), nextSeq_++};
    if (name == "config") {
      lastConfig_ = event;
    } else if (name == "indicator") {
      lastIndicator_ = event;
    } else if (isScreenEvent(name)) {
      lastScreen_ = event;
    }
    heldBytes_ += event.payload.size();
    queue_.push_back(std::move(event));
    while (!pageReady_ && queue_.size() > 1 &&
           (queue_.size() > kHeldEventLimit || heldBytes_ > kHeldBytesLimit)) {
      heldBytes_ -= queue_.front().payload.size();
      queue_.pop_front();
      if (droppedWhileHeld_++ == 0)
        logLine("Window host: too many events held for the page, dropping the oldest");
    }
  }
  scheduleFlush();
}

void WindowHost::scheduleFlush() {
  {
    std::lock_guard lock(mu_);
    if (flushScheduled_ || !pageReady_) return;
    flushScheduled_ = true;
  }
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        static_cast<WindowHost*>(data)->flush();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// On the main thread: hands every queued event to the page in one script, so
// a burst costs one round trip into the web process.
void WindowHost::flush() {
  std::deque<Event> batch;
  Impl* impl = nullptr;
  {
    std::lock_guard lock(mu_);
    flushScheduled_ = false;
    if (!pageReady_ || !impl_) return;
    batch.swap(queue_);
    heldBytes_ = 0;
    impl = impl_;
  }
  if (batch.empty()) return;
  std::size_t size = 64;
  for (const auto& event : batch) size += event.name.size() + event.payload.size() + 24;
  std::string script;
  script.reserve(size);
  script += "(r=>{";
  for (const auto& event : batch) {
    // The payload is our own encoder's JSON (with U+2028/U+2029 escaped), so it
    // is a plain JavaScript literal: nothing in it can run as code.
    script += "r.dispatch(\"";
    script += event.name;
    script += "\",";
    script += event.payload;
    script += ");";
  }
  script += "})(window.kestrovaRuntime)";
  impl->evaluate(script);
}

void WindowHost::onPageReady() {
  {
    std::lock_guard lock(mu_);
    pageReady_ = true;
    if (droppedWhileHeld_ > 0)
      logf("Window host: {} events were dropped while the page was loading", droppedWhileHeld_);
    droppedWhileHeld_ = 0;
  }
  flush();
}

void WindowHost::onLoadStarted() {
  std::lock_guard lock(mu_);
  pageReady_ = false;
}

// A new web process starts empty: hand it the last configuration, status
// and screen again, in the order they were first emitted.
void WindowHost::onWebProcessGone() {
  std::lock_guard lock(mu_);
  pageReady_ = false;
  queue_.clear();
  heldBytes_ = 0;
  for (const auto* last : {&lastConfig_, &lastIndicator_, &lastScreen_}) {
    if (!*last) continue;
    queue_.push_back(**last);
    heldBytes_ += queue_.back().payload.size();
  }
  std::sort(queue_.begin(), queue_.end(),
            [](const Event& a, const Event& b) { return a.seq < b.seq; });
}

void WindowHost::openURL(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  const char* scheme = parsed ? g_uri_get_scheme(parsed) : nullptr;
  const char* hostName = parsed ? g_uri_get_host(parsed) : nullptr;
  const bool safe = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                               g_ascii_strcasecmp(scheme, "https") == 0) &&
                    hostName && *hostName;
  if (!safe) {
    logf("Window host: refusing to open \"{}\": not an http(s) address", url);
    return;
  }
  auto* copy = new std::string(url);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::string> target(static_cast<std::string*>(data));
        g_autoptr(GError) launchError = nullptr;
        if (!g_app_info_launch_default_for_uri(target->c_str(), nullptr, &launchError))
          logf("Window host: could not open {}: {}", *target, launchError->message);
        return G_SOURCE_REMOVE;
      },
      copy);
}

void WindowHost::quit() {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        // impl_ is set and cleared on this (main) thread only.
        auto* self = static_cast<WindowHost*>(data);
        if (self->impl_) self->impl_->close();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace kestrova
