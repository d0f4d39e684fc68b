/*
 * Limits the page's process and its navigation. sandboxWebProcesses turns the sandbox on only
 * after a trial shows that it can start; keepPageAtOrigin hooks the view's policy decisions and
 * compares each target's origin with that of the start address.
 */
#include "host/confinement.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "log/log.h"

namespace kestrova {
namespace {

// bubblewrap needs a new user namespace; containers and some kernels forbid
// it, and WebKit cannot start a web process at all when it fails.
bool canMakeUserNamespace() {
  // Tried in a child, since unshare would move this process itself into the new namespace. _exit
  // skips the exit handlers and buffers inherited from the parent.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string originOf(const char* uri) {
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed || !g_uri_get_host(parsed)) return {};
  return std::string(g_uri_get_scheme(parsed)) + "://" + g_uri_get_host(parsed);
}

gboolean on_policy_decision(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
  // Must come before the cast below, as a response decision is no navigation decision. FALSE
  // leaves the choice to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto* origin = static_cast<const std::string*>(data);
  // A new window fails the type test and is refused even for the page's own origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && originOf(uri) == *origin)
    return FALSE;
  logf("Window host: refused to leave the built-in page for {}", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void sandboxWebProcesses(WebKitWebContext* context) {
  if (geteuid() == 0) return;
  if (!canMakeUserNamespace()) {
    logLine(
        "Window host: user namespaces are not available, so the page's web process runs "
        "without its sandbox");
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void keepPageAtOrigin(WebKitWebView* view, const char* startUri) {
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_policy_decision), new std::string(originOf(startUri)),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
}

}  // namespace kestrova
