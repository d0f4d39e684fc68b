/*
 * Serves the page's files to the web view out of the GResource data. registerAssetScheme ties the
 * scheme to a callback and gives it the root folder; for each request the callback checks the
 * path, looks up root plus path, and finishes the request with either an error or the bytes and
 * their media type.
 */
#include "host/asset_scheme.h"

#include <gio/gio.h>

#include <string_view>

namespace kestrova {
namespace {

const char* mediaTypeFor(std::string_view path) {
  struct Entry {
    std::string_view ending;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},     {".svg", "image/svg+xml"},  {".webp", "image/webp"},
      {".png", "image/png"},    {".jpg", "image/jpeg"},     {".ttf", "font/ttf"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},     {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  // No ending in the table is the tail of another ("app.mjs" does not end with ".js"), so the
  // order of rows does not matter. The match is case-sensitive.
  for (const auto& entry : kTypes)
    if (path.ends_with(entry.ending)) return entry.type;
  return "application/octet-stream";
}

// A request path stays inside the asset tree: absolute, no "." or ".."
// segments, no empty segments, no escapes or backslashes.
bool isSafeAssetPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Nothing is unescaped here, so "/%2e%2e/x" is refused for its '%' rather than passing as an
  // ordinary segment.
  if (path.find_first_of("\\%") != std::string_view::npos) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 1;
  // "/a/b.css" yields "a", then "b.css". With `<=`, the empty segment after a trailing slash is
  // visited too, and it is the one empty segment let through.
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

void on_asset_requested(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assetRoot = *static_cast<const std::string*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (!isSafeAssetPath(path)) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                          "path outside the page: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The checked path begins with '/', so it joins the root without a separator.
  const std::string resource = assetRoot + path;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) bytes =
      g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) {
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The stream keeps its own reference to the bytes, so it can still be read after this function
  // has dropped its own.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mediaTypeFor(path));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void registerAssetScheme(WebKitWebContext* context, std::string assetRoot) {
  // The heap copy of the root must live as long as the callback can run; WebKit frees it through
  // the lambda.
  webkit_web_context_register_uri_scheme(
      context, kAssetScheme, on_asset_requested, new std::string(std::move(assetRoot)),
      [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace kestrova
