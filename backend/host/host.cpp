#include "host.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <thread>

#include "glib_owners.h"
#include "log.h"
#include "screen_keeper.h"
#include "window.h"

namespace kestrova {

Status WindowHost::run(const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  const ScreenKeeper screenKeeper;

  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  EventBridge bridge(events_, options.onPageCall);
  KioskWindow window({.title = options.title,
                      .assetRoot = options.assetRoot,
                      .dataDirectory = options.dataDirectory,
                      .content = bridge.contentManager(),
                      .onClosed = [this, &loop] {
                        bridge_ = nullptr;
                        window_ = nullptr;
                        g_main_loop_quit(loop);
                      }});
  bridge.attach(window.view());
  window_ = &window;
  bridge_ = &bridge;
  window.show();

  if (options.onStartup) {
    std::thread([this, start = options.onStartup] { start(this); }).detach();
  }
  g_main_loop_run(loop);
  return {};
}

void WindowHost::emitEvent(std::string_view name, std::string payloadJson) {
  if (!events_.push(name, std::move(payloadJson))) return;
  dispatchToMainLoop(
      [this] {
        if (bridge_) {
          bridge_->deliverWaiting();
        } else {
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
  dispatchToMainLoop([url] {
    g_autoptr(GError) launchError = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &launchError))
      logf("Window host: could not open {}: {}", url, launchError->message);
  });
}

void WindowHost::snapshotPage(SnapshotDone done) {
  dispatchToMainLoop([this, done = std::move(done)]() mutable {
    if (!window_ || !bridge_ || !bridge_->pageUp()) {
      done(Error{"the page is not up"});
      return;
    }
    snapshotWaiting_.push_back(std::move(done));
    if (snapshotWaiting_.size() > 1) return;  // the one being taken serves this one too
    webkit_web_view_get_snapshot(window_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot_taken, this);
  });
}

namespace {

// The web view's picture as an image surface of 32-bit pixels: the one it
// gives as it is, any other painted into one.
cairo_surface_t* imageSurfaceOf(cairo_surface_t* surface) {
  if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
      (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 ||
       cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24)) {
    return cairo_surface_reference(surface);
  }
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_t* measure = cairo_create(surface);
  cairo_clip_extents(measure, &x1, &y1, &x2, &y2);
  cairo_destroy(measure);
  cairo_surface_t* image = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(x2 - x1), static_cast<int>(y2 - y1));
  cairo_t* paint = cairo_create(image);
  cairo_set_source_surface(paint, surface, -x1, -y1);
  cairo_paint(paint);
  cairo_destroy(paint);
  return image;
}

}  // namespace

void WindowHost::on_snapshot_taken(GObject* view, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  auto* host = static_cast<WindowHost*>(self);
  if (!surface) {
    host->snapshotTaken(Error{std::string("the page gave no picture: ") +
                              (error ? error->message : "no reason given")});
    return;
  }
  cairo_surface_t* image = imageSurfaceOf(surface);
  cairo_surface_destroy(surface);
  cairo_surface_flush(image);
  PageSnapshot snapshot{
      .width = cairo_image_surface_get_width(image),
      .height = cairo_image_surface_get_height(image),
      .stride = cairo_image_surface_get_stride(image),
      .pixels = cairo_image_surface_get_data(image),
      // The picture may be WebKit's own memory: it is let go where it came from.
      .owner = std::shared_ptr<const void>(
          image,
          [](const void* kept) {
            dispatchToMainLoop([kept] {
              cairo_surface_destroy(static_cast<cairo_surface_t*>(const_cast<void*>(kept)));
            });
          }),
  };
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS || !snapshot.pixels) {
    host->snapshotTaken(Error{"the page's picture could not be read"});
    return;
  }
  host->snapshotTaken(std::move(snapshot));
}

void WindowHost::snapshotTaken(Result<PageSnapshot> snapshot) {
  auto waiting = std::move(snapshotWaiting_);
  snapshotWaiting_.clear();
  for (auto& done : waiting) done(snapshot);
}

void WindowHost::quit() {
  dispatchToMainLoop([this] {
    if (window_) window_->close();
  });
}

}  // namespace kestrova
