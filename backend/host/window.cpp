#include "host/window.h"

#include <glib-unix.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "host/asset_scheme.h"
#include "host/confinement.h"
#include "host/picture_scheme.h"
#include "log/log.h"

namespace kestrova {
namespace {

GObjectPtr<WebKitWebContext> newWebContext(const WindowSetup& setup) {
  std::string dataDir = setup.dataDirectory;
  if (dataDir.empty()) {
    g_autofree char* path = g_build_filename(g_get_user_data_dir(), "kestrova-display", nullptr);
    dataDir = path;
  }
  g_autofree char* cacheDir = g_build_filename(g_get_user_cache_dir(), "kestrova-display", nullptr);
  g_autoptr(WebKitWebsiteDataManager) dataManager = webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir, nullptr);
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(dataManager));
  // One built-in page that never navigates: no back-forward or memory caches
  // to keep around.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  sandboxWebProcesses(context.get());
  registerAssetScheme(context.get(), setup.assetRoot);
  registerPictureScheme(context.get(), *setup.pictures);
  return context;
}

WebKitWebView* newWebView(const WindowSetup& setup) {
  const auto context = newWebContext(setup);
  g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", setup.acceleration, "enable-developer-extras", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "javascript-can-access-clipboard", FALSE,
      "enable-page-cache", FALSE,
      // The page shows text and pictures: none of the engines below is used.
      "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-mediasource",
      FALSE, "enable-media-stream", FALSE, "enable-encrypted-media", FALSE,
      "enable-smooth-scrolling", FALSE, nullptr);
  // Left as WebKit and GTK have them, each tried (bench/README.md): the
  // JavaScript JIT (off, the web process holds about 11 MB less, but every
  // screen's script runs slower and the standby screen costs more CPU, not
  // less); no memory limit for the web process (one gives decoded pictures
  // back sooner, but costs every gate-in more CPU on the path a driver waits
  // for); GTK's GL probe at start (GDK_GL=disable starts sooner, but WebKit
  // then logs at every start that it disabled hardware acceleration, which
  // reads like a fault in the journal).
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", setup.content, "settings",
                                            settings, nullptr));
  const GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &black);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  keepPageAtOrigin(view, kPageUri);
  return view;
}

// The monitor's place and size on the screen, if there is a monitor.
std::optional<GdkRectangle> monitorArea() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return area;
}

// Without a window manager fullscreen alone does not size the window: cover
// the monitor explicitly.
void coverMonitor(GtkWindow* window) {
  if (const auto area = monitorArea()) {
    gtk_window_set_default_size(window, area->width, area->height);
    gtk_window_move(window, area->x, area->y);
  }
  gtk_window_fullscreen(window);
}

gboolean on_quit_signal(gpointer window) {
  static_cast<KioskWindow*>(window)->close();
  return G_SOURCE_CONTINUE;
}

}  // namespace

WebKitHardwareAccelerationPolicy hardwareAccelerationFromEnvironment() {
  constexpr const char* kVariable = "KESTROVA_HARDWARE_ACCELERATION";
  static constexpr std::array<std::pair<std::string_view, WebKitHardwareAccelerationPolicy>, 3>
      kPolicies = {{{"never", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
                    {"on-demand", WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND},
                    {"always", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS}}};
  const char* given = std::getenv(kVariable);
  if (!given || !*given) return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  for (const auto& [name, policy] : kPolicies) {
    if (name == given) {
      logf("Window host: hardware acceleration {} ({})", name, kVariable);
      return policy;
    }
  }
  logf("Window host: {} is \"{}\", not never, on-demand or always; hardware acceleration stays off",
       kVariable, given);
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

KioskWindow::KioskWindow(WindowSetup setup) : setup_(std::move(setup)) {
  view_ = newWebView(setup_);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), setup_.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  coverMonitor(GTK_WINDOW(window_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_screen_changed), this);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_screen_changed), this);
  onSigterm_.reset(g_unix_signal_add(SIGTERM, on_quit_signal, this));
  onSigint_.reset(g_unix_signal_add(SIGINT, on_quit_signal, this));
}

KioskWindow::~KioskWindow() {
  g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

void KioskWindow::show() {
  webkit_web_view_load_uri(view_, kPageUri);
  gtk_widget_show_all(window_);
}

void KioskWindow::close() {
  // Drop any grab first: a grab must not keep the window from closing.
  if (GtkWidget* grabbed = gtk_grab_get_current()) gtk_grab_remove(grabbed);
  if (window_) gtk_widget_destroy(window_);
}

// A monitor swapped, or its resolution or rotation changed (xrandr), gives the
// screen a new size; with no window manager nothing else follows it. The page
// lays itself out again for the new size, in place.
void KioskWindow::on_screen_changed(GdkScreen*, gpointer self) {
  auto* window = static_cast<KioskWindow*>(self);
  const auto area = monitorArea();
  if (!window->window_ || !area) return;
  gtk_window_move(GTK_WINDOW(window->window_), area->x, area->y);
  gtk_window_resize(GTK_WINDOW(window->window_), area->width, area->height);
}

void KioskWindow::on_window_destroyed(GtkWidget*, gpointer self) {
  auto* window = static_cast<KioskWindow*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->setup_.onClosed();
}

}  // namespace kestrova
