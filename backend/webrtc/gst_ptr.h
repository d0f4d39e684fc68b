#pragma once
// Owners of GStreamer references (plain GObjects have GObjectPtr): each
// releases its one reference when it goes, on every way out, so nothing is
// unreffed by hand.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

#include "glib/glib_owners.h"

namespace kestrova {

// (Several release functions are static inline in the GStreamer headers, so
// each is called from a deleter of its own rather than passed by address.)
struct ObjectRelease {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
struct BufferRelease {
  void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
struct CapsRelease {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct PromiseRelease {
  void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
struct SdpMessageRelease {
  void operator()(GstSDPMessage* sdp) const { gst_sdp_message_free(sdp); }
};
struct SessionDescriptionRelease {
  void operator()(GstWebRTCSessionDescription* description) const {
    gst_webrtc_session_description_free(description);
  }
};

// Any GstObject (element, pad, bus, transceiver, ...): owns one reference.
template <typename T>
using GstPtr = std::unique_ptr<T, ObjectRelease>;
using BufferPtr = std::unique_ptr<GstBuffer, BufferRelease>;
using CapsPtr = std::unique_ptr<GstCaps, CapsRelease>;
using PromisePtr = std::unique_ptr<GstPromise, PromiseRelease>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, SdpMessageRelease>;
using SessionDescriptionPtr =
    std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionRelease>;

// Takes a newly made element (its reference floating, or none at all) into
// an owner; null stays null.
inline GstPtr<GstElement> adoptElement(GstElement* made) {
  return GstPtr<GstElement>(made ? GST_ELEMENT(gst_object_ref_sink(made)) : nullptr);
}

}  // namespace kestrova
