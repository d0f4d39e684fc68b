#include "host/picture_scheme.h"

#include <gio/gio.h>

#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "glib/glib_owners.h"
#include "host/picture_store.h"
#include "pictures/download.h"

namespace kestrova {
namespace {

// Downloads wait on the network for up to their time limit: a few threads of
// their own, so a page full of slow picture hosts never holds up the window.
constexpr int kDownloadThreads = 8;

// The picture URL carried in the request's query.
std::string pictureUrlOf(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::size_t query = uri.find('?');
  if (query == std::string::npos) return {};
  g_autofree char* url = g_uri_unescape_string(uri.c_str() + query + 1, nullptr);
  return url ? url : "";
}

void finish(WebKitURISchemeRequest* request, const Result<Picture>& picture) {
  if (!picture) {
    g_autoptr(GError) error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, picture.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GBytes) bytes = g_bytes_new(picture->bytes.data(), picture->bytes.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(picture->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, picture->mediaType.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// On a download thread: fetch, then answer WebKit on the window's thread.
void on_download_picked(gpointer data, gpointer) {
  GObjectPtr<WebKitURISchemeRequest> request(static_cast<WebKitURISchemeRequest*>(data));
  const std::string url = pictureUrlOf(request.get());
  auto picture = std::make_shared<Result<Picture>>(
      url.empty() ? Result<Picture>(Error{"no picture URL"}) : downloadPicture(url));
  dispatchToMainLoop(
      [request = std::shared_ptr<WebKitURISchemeRequest>(request.release(), GObjectUnref{}),
       picture] { finish(request.get(), *picture); });
}

GThreadPool* downloadThreads() {
  static GThreadPool* pool =
      g_thread_pool_new(on_download_picked, nullptr, kDownloadThreads, FALSE, nullptr);
  return pool;
}

// A kept camera picture on its way to the page, made as small as its tile.
struct KeptPictureJob {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::shared_ptr<KeptPicture> picture;
  int width = 0;
};

// On a scaling thread: the picture at the tile's width, then the answer on
// the window's thread.
void on_scaling_picked(gpointer data, gpointer) {
  std::unique_ptr<KeptPictureJob> job(static_cast<KeptPictureJob*>(data));
  auto picture =
      std::make_shared<Result<Picture>>(Picture{job->picture->at(job->width), "image/jpeg"});
  dispatchToMainLoop(
      [request = std::shared_ptr<WebKitURISchemeRequest>(job->request.release(), GObjectUnref{}),
       picture] { finish(request.get(), *picture); });
}

// Scaling takes a few milliseconds of a core per picture and never waits:
// one thread for each core the board has, apart from the downloads, so a
// stalled picture host never holds up the camera tiles.
GThreadPool* scalingThreads() {
  static GThreadPool* pool = g_thread_pool_new(
      on_scaling_picked, nullptr, static_cast<gint>(g_get_num_processors()), FALSE, nullptr);
  return pool;
}

// "kestrova-picture://memory/<number>[?width=<pixels>]": the number, and the
// width or 0.
bool parseKeptAddress(std::string_view uri, std::uint64_t& number, int& width) {
  if (!uri.starts_with(kKeptPicturePrefix)) return false;
  uri.remove_prefix(kKeptPicturePrefix.size());
  const auto [end, failed] = std::from_chars(uri.data(), uri.data() + uri.size(), number);
  if (failed != std::errc{}) return false;
  std::string_view rest(end, static_cast<std::size_t>(uri.data() + uri.size() - end));
  width = 0;
  constexpr std::string_view kWidth = "?width=";
  if (rest.starts_with(kWidth)) {
    rest.remove_prefix(kWidth.size());
    const auto [widthEnd, widthFailed] =
        std::from_chars(rest.data(), rest.data() + rest.size(), width);
    if (widthFailed != std::errc{} || widthEnd != rest.data() + rest.size()) return false;
    return true;
  }
  return rest.empty();
}

void on_picture_requested(WebKitURISchemeRequest* request, gpointer store) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::uint64_t number = 0;
  int width = 0;
  if (!uri.starts_with(kKeptPicturePrefix)) {
    g_thread_pool_push(downloadThreads(), g_object_ref(request), nullptr);
  } else if (!parseKeptAddress(uri, number, width)) {
    finish(request, Result<Picture>(Error{"not a picture address"}));
  } else if (auto picture = static_cast<PictureStore*>(store)->find(number)) {
    static_cast<PictureStore*>(store)->noteTileWidth(width);
    g_thread_pool_push(scalingThreads(),
                       new KeptPictureJob{GObjectPtr<WebKitURISchemeRequest>(
                                              WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
                                          std::move(picture), width},
                       nullptr);
  } else {
    finish(request, Result<Picture>(Error{"the picture is no longer kept"}));
  }
}

}  // namespace

void registerPictureScheme(WebKitWebContext* context, PictureStore& store) {
  webkit_web_context_register_uri_scheme(context, kPictureScheme, on_picture_requested, &store,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pictures of a secure page (the built-in one) load without mixed-content
  // rules getting in the way.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPictureScheme);
}

}  // namespace kestrova
