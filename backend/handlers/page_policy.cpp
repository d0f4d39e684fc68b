/*
 * Builds a page's response headers and the hash sources that let its inline elements pass a
 * Content-Security-Policy. inlineHashes walks the HTML as plain text, element by element, and
 * hashes with SHA-256 what lies between the tags; pageHeaders takes a finished policy string and
 * adds three fixed headers.
 */
#include "handlers/page_policy.h"

#include <glib.h>

#include "base64/base64.h"

namespace kestrova {

std::string inlineHashes(std::string_view html, std::string_view tag) {
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  std::string sources;
  for (std::size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at)) {
    const std::size_t opened = html.find('>', at);
    if (opened == std::string_view::npos) break;
    const std::string_view attributes = html.substr(at + open.size(), opened - at - open.size());
    const std::size_t closed = html.find(close, opened);
    if (closed == std::string_view::npos) break;
    // Moved on before the checks below, so that each `continue` resumes the search behind this
    // element instead of finding it again.
    at = closed + close.size();
    // "<scripts" is no script; an element with a source is no inline one.
    if (!attributes.empty() && attributes.front() != ' ' && attributes.front() != '\n') continue;
    if (attributes.find("src=") != std::string_view::npos) continue;
    // The exact bytes between the tags, whitespace included, because the browser hashes the same
    // text: `<style>a{}</style>` gives `a{}`.
    const std::string_view content = html.substr(opened + 1, closed - opened - 1);
    guint8 digest[32];
    gsize length = sizeof digest;
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(content.data()),
                      static_cast<gssize>(content.size()));
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    if (!sources.empty()) sources += ' ';
    sources +=
        "'sha256-" +
        encodeBase64({reinterpret_cast<const char*>(digest), static_cast<std::size_t>(length)}) +
        "'";
  }
  // 'none' counts in a policy only as the sole source.
  return sources.empty() ? "'none'" : sources;
}

Headers pageHeaders(std::string contentSecurityPolicy) {
  return {
      {"Content-Security-Policy", std::move(contentSecurityPolicy)},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
}

}  // namespace kestrova
