#include "host/picture_scheme.h"

#include <gio/gio.h>

#include <string>

#include "glib/glib_owners.h"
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

void on_picture_requested(WebKitURISchemeRequest* request, gpointer) {
  g_thread_pool_push(downloadThreads(), g_object_ref(request), nullptr);
}

}  // namespace

void registerPictureScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPictureScheme, on_picture_requested, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pictures of a secure page (the built-in one) load without mixed-content
  // rules getting in the way.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPictureScheme);
}

}  // namespace kestrova
