#include "webrtc/runtime.h"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "webrtc/gst_glue.h"
#include "webrtc/gst_ptr.h"

namespace kestrova {
namespace {

// GStreamer keeps its plugin registry and its types for the whole process, so
// it is initialised once per process, whichever runtime starts first.
Status initialiseGStreamer() {
  static const Status initialised = []() -> Status {
    g_autoptr(GError) error = nullptr;
    if (gst_init_check(nullptr, nullptr, &error)) return {};
    return Error{fmt::format("webrtc: GStreamer could not be initialised: {}",
                             error ? error->message : "unknown error")};
  }();
  return initialised;
}

}  // namespace

StreamingRuntime::~StreamingRuntime() {
  if (!loop_) return;
  // Quit from inside the loop: a quit before the loop runs would be lost.
  g_main_context_invoke(
      context_,
      +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  gst_object_unref(clock_);
}

Status StreamingRuntime::start() {
  std::call_once(once_, [this] {
    started_ = initialiseGStreamer();
    if (!started_) return;
    clock_ = gst_system_clock_obtain();
    baseTime_ = gst_clock_get_time(clock_);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  });
  return started_;
}

void preloadStreamingElements() {
  // The DTLS elements generate their key and certificate once per process,
  // on first use, and every plugin is loaded on first use; doing both here
  // spares the first viewer that wait (0.2-1 s, seconds on a busy board).
  for (const char* factory : {"dtlsdec", "webrtcbin", "appsrc", "rtph264pay", "capssetter"}) {
    adoptElement(gst_element_factory_make(factory, nullptr));
  }
}

void rehearseNegotiation() {
  auto makeEnd = [](GstWebRTCRTPTransceiverDirection direction, const GstCaps* format) {
    auto end = adoptElement(gst_element_factory_make("webrtcbin", nullptr));
    if (end) withoutUpnp(end.get());
    if (!end || gst_element_set_state(end.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
      return GstPtr<GstElement>();
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(end.get(), "add-transceiver", direction, format, &transceiver);
    if (transceiver) gst_object_unref(transceiver);
    return end;
  };
  const CapsPtr h264(gst_caps_from_string(
      "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
      "packetization-mode=(string)1"));
  const auto viewer = makeEnd(GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, h264.get());
  const auto display = makeEnd(GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, h264.get());
  if (viewer && display) {
    SessionDescriptionPtr offer, answer;
    const auto none = static_cast<GstStructure*>(nullptr);
    // Each step only if the one before it succeeded; what fails here would
    // fail for the viewer too, and is reported to it then.
    (void)(callAndAwait(viewer.get(), "create-offer", "create offer", &offer, none) &&
           callAndAwait(viewer.get(), "set-local-description", "set local description", nullptr,
                        offer.get()) &&
           callAndAwait(display.get(), "set-remote-description", "set remote description", nullptr,
                        offer.get()) &&
           callAndAwait(display.get(), "create-answer", "create answer", &answer, none) &&
           callAndAwait(display.get(), "set-local-description", "set local description", nullptr,
                        answer.get()));
  }
  for (const auto* end : {&viewer, &display}) {
    if (*end) gst_element_set_state(end->get(), GST_STATE_NULL);
  }
}

GstClockTime StreamingRuntime::runningTime() const {
  return gst_clock_get_time(clock_) - baseTime_;
}

void StreamingRuntime::runOnStreamingThread(std::function<void()> work) {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, runSourceWork,
                             sourceWork([work = std::move(work)] {
                               work();
                               return false;
                             }),
                             freeSourceWork);
}

void StreamingRuntime::repeatOnStreamingThread(unsigned intervalMs, std::function<bool()> check) {
  attachSource(g_timeout_source_new(intervalMs), context_, std::move(check));
}

}  // namespace kestrova
