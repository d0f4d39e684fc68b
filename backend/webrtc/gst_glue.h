#pragma once
// The GLib and GStreamer glue of the streaming code: signal handlers that
// hold their object weakly, and webrtcbin's action signals awaited as calls.
#include <fmt/format.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

#include "base/result.h"
#include "webrtc/gst_ptr.h"

namespace kestrova {

// Signal handlers hold their object weakly: a late signal after it has gone
// finds nothing to act on. `weakData` is the user data of such a handler,
// `lockWeak` gives the object back when it is still there.
template <typename T>
gpointer weakData(const std::shared_ptr<T>& object) {
  return new std::weak_ptr<T>(object);
}
template <typename T>
void freeWeakData(gpointer data) {
  delete static_cast<std::weak_ptr<T>*>(data);
}
template <typename T>
std::shared_ptr<T> lockWeak(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

// Connects `callback` to `signal` of `instance` with `object` held weakly as
// its user data.
template <typename T, typename Callback>
void connectWeak(gpointer instance, const char* signal, Callback callback,
                 const std::shared_ptr<T>& object) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(callback), weakData(object),
      +[](gpointer data, GClosure*) { freeWeakData<T>(data); }, GConnectFlags(0));
}

inline bool hasProperty(gpointer object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// UPnP port mapping costs every gathering about 200 ms and multicasts a
// search on the gate's network (GUPnP warns where nothing answers); a display
// has no use for it. For every webrtcbin, the rehearsal's too.
inline void withoutUpnp(GstElement* webrtc) {
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  const GstPtr<GstWebRTCICE> iceOwner(ice);
  if (ice && hasProperty(ice, "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    const GObjectPtr<GObject> agentOwner(agent);
    if (agent && hasProperty(agent, "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
  }
}

// Emits a webrtcbin action signal that replies through a promise, and waits
// for the reply; the error when it failed. With `described`, the reply's
// description ("offer" or "answer", as `signal` makes) is taken into it.
template <typename... Args>
Status callAndAwait(GstElement* webrtc, const char* signal, const char* what,
                    SessionDescriptionPtr* described, Args... args) {
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(webrtc, signal, args..., promise.get());
  if (gst_promise_wait(promise.get()) != GST_PROMISE_RESULT_REPLIED) {
    return Error{fmt::format("webrtc: {}: no reply", what)};
  }
  const GstStructure* reply = gst_promise_get_reply(promise.get());
  if (reply && gst_structure_has_field(reply, "error")) {
    g_autoptr(GError) cause = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &cause, nullptr);
    return Error{fmt::format("webrtc: {}: {}", what, cause ? cause->message : "unknown error")};
  }
  if (described) {
    const char* field = g_str_equal(signal, "create-offer") ? "offer" : "answer";
    GstWebRTCSessionDescription* taken = nullptr;
    if (!reply ||
        !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &taken, nullptr)) {
      return Error{fmt::format("webrtc: {}: no {}", what, field)};
    }
    described->reset(taken);
  }
  return {};
}

}  // namespace kestrova
