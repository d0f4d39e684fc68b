/*
 * Sets up the window and its bridge to the page as locals of run(), and publishes them through two
 * raw pointers while the window is open. Work that needs them is posted to the main loop and tests
 * the pointers when it runs, not when it is posted. Events take a longer path: pictures_ rewrites
 * the payload, events_ queues it, and a posted delivery has the bridge pass on what waits.
 */
#include "host/host.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "glib/glib_owners.h"
#include "host/screen_keeper.h"
#include "host/window.h"
#include "log/log.h"

namespace kestrova {

Status WindowHost::run(const WindowOptions& options) {
  // Unlike gtk_init, this returns when there is no display, so the caller gets an error instead of
  // a process exit.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  const ScreenKeeper screenKeeper;

  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  // Made before the window, which needs its content manager; attach() follows once there is a
  // view. Locals end in reverse order, so the window goes before the bridge and the loop.
  EventBridge bridge(events_, options.onPageCall, metrics_);
  KioskWindow window({.title = options.title,
                      .assetRoot = options.assetRoot,
                      .dataDirectory = options.dataDirectory,
                      .content = bridge.contentManager(),
                      .onClosed =
                          [this, &loop] {
                            // Cleared before the loop is told to stop, so work that runs later
                            // finds null and not a dead local.
                            bridge_ = nullptr;
                            window_ = nullptr;
                            g_main_loop_quit(loop);
                          },
                      .pictures = &pictures_,
                      .acceleration = hardwareAccelerationFromEnvironment()});
  bridge.attach(window.view());
  window_ = &window;
  bridge_ = &bridge;
  window.show();

  if (options.onShown) options.onShown();
  g_main_loop_run(loop);
  return {};
}

void WindowHost::emitEvent(std::string_view name, std::string payloadJson) {
  if (!events_.push(name, pictures_.withAddresses(name, std::move(payloadJson)))) return;
  // push() gives true for one pending delivery at a time, so a burst of emits shares a single idle
  // source.
  dispatchToMainLoop(
      [this] {
        if (bridge_) {
          bridge_->deliverWaiting();
        } else {
          // Called for its side effect: it resets the scheduled flag that push() set.
          events_.take();  // no page any more
        }
      },
      G_PRIORITY_HIGH_IDLE);
}

void WindowHost::openURL(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  const char* scheme = parsed ? g_uri_get_scheme(parsed) : nullptr;
  const char* hostName = parsed ? g_uri_get_host(parsed) : nullptr;
  const bool safe =
      scheme &&
      (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
      hostName && *hostName;
  if (!safe) {
    logf("Window host: refusing to open \"{}\": not an http(s) address", url);
    return;
  }
  // Captures a copy of the address, since the caller's string may be gone when this runs.
  dispatchToMainLoop([url] {
    g_autoptr(GError) launchError = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &launchError))
      logf("Window host: could not open {}: {}", url, launchError->message);
  });
}

namespace {

// The frame the web view shows now, drawn into memory of our own: a copy of
// what WebKit last composited, so the page is not painted again for it (a
// fresh snapshot from WebKit costs its web process a whole repaint, about
// five times as much CPU).
Result<PageSnapshot> drawnFrame(GtkWidget* view) {
  const int scale = gtk_widget_get_scale_factor(view);
  const int width = gtk_widget_get_allocated_width(view) * scale;
  const int height = gtk_widget_get_allocated_height(view) * scale;
  if (width <= 1 || height <= 1) return Error{"the page is not shown"};
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Owns the surface from here on, so the error return below frees it too; the pixels stay valid
  // as long as this owner is held.
  std::shared_ptr<const void> owner(image, [](const void* kept) {
    cairo_surface_destroy(static_cast<cairo_surface_t*>(const_cast<void*>(kept)));
  });
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    return Error{"no memory for the page's picture"};
  }
  // Widgets draw in logical units: a 960 by 540 view at scale 2 fills a 1920 by 1080 image.
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_t* cr = cairo_create(image);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  // Cairo requires pending drawing to be flushed before the pixels are read directly.
  cairo_surface_flush(image);
  return PageSnapshot{.width = width,
                      .height = height,
                      .stride = cairo_image_surface_get_stride(image),
                      .pixels = cairo_image_surface_get_data(image),
                      .owner = std::move(owner)};
}

}  // namespace

void WindowHost::snapshotPage(SnapshotDone done) {
  dispatchToMainLoop([this, done = std::move(done)] {
    // The window may have closed since the request; done is still called, with an error.
    if (!window_ || !bridge_) {
      done(Error{"the page is not up"});
      return;
    }
    if (const Status up = bridge_->pageUp(); !up) {
      done(Error{up.error()});
      return;
    }
    done(drawnFrame(GTK_WIDGET(window_->view())));
  });
}

void WindowHost::pauseWatchdog(bool paused) {
  dispatchToMainLoop([this, paused] {
    if (bridge_) bridge_->pauseWatchdog(paused);
  });
}

void WindowHost::quit(std::chrono::milliseconds delay) {
  dispatchToMainLoop(
      [this] {
        if (window_) window_->close();
      },
      G_PRIORITY_DEFAULT, static_cast<unsigned>(delay.count()));
}

}  // namespace kestrova
