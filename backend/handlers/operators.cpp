// What the display serves to the people who look after it, beside the
// controller's API: the live view of the screen, a picture of it, the wall of
// many displays, and the program's figures.
#include <charconv>
#include <chrono>
#include <future>
#include <memory>

#include "embedded/kViewerPage.h"
#include "embedded/kWallPage.h"
#include "handlers/handlers.h"
#include "handlers/page_policy.h"
#include "metrics/exposition.h"
#include "metrics/program_metrics.h"
#include "pictures/picture_encoding.h"
#include "records/json.h"
#include "webrtc/webrtc.h"

namespace kestrova {
namespace {

// The window's thread copies the frame in milliseconds; this long only when
// something holds that thread.
constexpr auto kSnapshotTimeLimit = std::chrono::seconds(5);

struct ScreenshotForm {
  PictureFormat format = PictureFormat::kPng;
  int maxWidth = 0;  // 0: as the page is
};

const FormField* queryField(const HttpRequest& request, std::string_view name) {
  for (const FormField& field : request.query) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

Result<ScreenshotForm> screenshotForm(const HttpRequest& request) {
  ScreenshotForm form;
  if (const FormField* format = queryField(request, "format")) {
    if (format->value == "jpeg") {
      form.format = PictureFormat::kJpeg;
    } else if (format->value != "png") {
      return Error{"format must be png or jpeg"};
    }
  }
  if (const FormField* width = queryField(request, "width")) {
    const std::string& text = width->value;
    const auto [end, failed] =
        std::from_chars(text.data(), text.data() + text.size(), form.maxWidth);
    if (text.empty() || failed != std::errc() || end != text.data() + text.size() ||
        form.maxWidth < 1) {
      return Error{"width must be a whole number of pixels, at least 1"};
    }
  }
  return form;
}

// The page's picture, waited for on this (worker) thread while the window's
// thread asks the web view for it.
Result<PageSnapshot> snapshotOf(App& app) {
  HostContext* host = app.context();
  if (!host) return Error{"the page is not up"};
  auto taken = std::make_shared<std::promise<Result<PageSnapshot>>>();
  auto picture = taken->get_future();
  host->snapshotPage(
      [taken](Result<PageSnapshot> snapshot) { taken->set_value(std::move(snapshot)); });
  if (picture.wait_for(kSnapshotTimeLimit) != std::future_status::ready) {
    return Error{"the window did not give the page's picture within 5 s"};
  }
  return picture.get();
}

Reply errorReply(unsigned status, std::string error) {
  return jsonReply(status, toJson(ErrorResponse{std::move(error)}));
}

}  // namespace

Reply Screenshot(const Services& services, const HttpRequest& request) {
  const auto form = screenshotForm(request);
  if (!form) return errorReply(400, form.error());
  const auto snapshot = snapshotOf(services.app);
  if (!snapshot) {
    Reply reply = errorReply(503, "no screenshot: " + snapshot.error());
    reply.headers.push_back({"Retry-After", "1"});
    return reply;
  }
  const auto file =
      encodePicture({snapshot->width, snapshot->height, snapshot->stride, snapshot->pixels},
                    form->format, form->maxWidth);
  if (!file) return errorReply(500, file.error());
  const char* type = form->format == PictureFormat::kPng ? "image/png" : "image/jpeg";
  return {200, type, *file, {{"Cache-Control", "no-store"}}};
}

// A built-in page whose inline scripts and styles run by their hashes alone,
// with the fetch directives it needs besides.
Reply selfContainedPage(std::string_view page, std::string_view directives) {
  const std::string policy = "default-src 'none'; script-src " + inlineHashes(page, "script") +
                             "; style-src " + inlineHashes(page, "style") + "; " +
                             std::string(directives) +
                             "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return {200, "text/html; charset=utf-8", std::string(page), pageHeaders(policy)};
}

// The wall reads every gate it watches (any address the operator gives) and
// shows their pictures from memory; nothing else.
Reply Wall(const Services&, const HttpRequest&) {
  static const Reply reply =
      selfContainedPage(kWallPage, "connect-src 'self' http: https:; img-src blob:");
  return reply;
}

// The live view signals to the display it names (its own by default); the
// picture arrives over WebRTC, which no fetch directive governs.
Reply Viewer(const Services&, const HttpRequest&) {
  static const Reply reply = selfContainedPage(
      kViewerPage, "connect-src 'self' http: https:; media-src 'self' blob: mediastream:");
  return reply;
}

Reply Metrics(const Services& services, const HttpRequest&) {
  Exposition out;
  services.metrics.appendTo(out);
  services.streaming.stats().appendTo(out);
  return {200, kExpositionType, out.take()};
}

}  // namespace kestrova
