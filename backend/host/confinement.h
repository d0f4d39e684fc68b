#pragma once
// What the page may do beyond drawing: its web process runs in WebKit's
// sandbox, and it never leaves the built-in page.
#include <webkit2/webkit2.h>

namespace kestrova {

// Before the first web view: WebKit's sandbox (bubblewrap and a seccomp
// filter) for the web process when we run unprivileged and the system lets us
// make the namespaces it needs.
void sandboxWebProcesses(WebKitWebContext* context);

// Refuses every navigation away from the origin of startUri and every new
// window.
void keepPageAtOrigin(WebKitWebView* view, const char* startUri);

}  // namespace kestrova
