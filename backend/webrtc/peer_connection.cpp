/*
 * Builds one GStreamer pipeline per viewer, negotiates its WebRTC session and tears it down once.
 * answer() runs the set-up in a fixed order on the caller's thread: create, attachTrack,
 * take(kCounted), watchState, negotiate. ICE and DTLS notifications, bus errors, the silence timer
 * and drops by the track meet in report(), which moves state_ forward under mu_. An ending state
 * goes from there through cleanup() to close(), and closeNow() stops the pipeline on the streaming
 * thread. The bits in steps_ decide which call wins when several threads end the same connection.
 */
#include "webrtc/peer_connection.h"

#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>

#include "base64/base64.h"
#include "log/log.h"
#include "webrtc/gst_glue.h"
#include "webrtc/runtime.h"
#include "webrtc/sdp.h"

namespace kestrova {
namespace {

// A connected viewer sends receiver reports about once a second (browsers
// space them 0.5-1.5 s apart), so 3.5 s without one is three missed in a row:
// it has gone, not fallen behind. Checked every kViewerCheckMs (twice a
// second), it is dropped within 4 s of its last packet.
constexpr gint64 kViewerSilenceUs = 3500 * G_TIME_SPAN_MILLISECOND;
// From the answer to a connected DTLS session takes well under a second on a
// LAN and a few seconds through a relay; a viewer that has not connected in
// 15 s never used the answer (or left), and holds its threads for nothing.
constexpr gint64 kConnectTimeoutUs = 15 * G_USEC_PER_SEC;

// The payloader's format is set by the capssetter behind it, so what the
// viewer asked for (payload type, profile) must not limit what it accepts.
GstPadProbeReturn answerCapsQueryUnrestricted(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* filter = nullptr;
  gst_query_parse_caps(query, &filter);
  // The answer is plain application/x-rtp, narrowed to the filter when the asker gave one: a
  // filter of application/x-rtp,media=video comes back unchanged. The filter still belongs to the
  // query, so it is not released here.
  CapsPtr any(gst_caps_new_empty_simple("application/x-rtp"));
  CapsPtr result(filter ? gst_caps_intersect(filter, any.get()) : gst_caps_ref(any.get()));
  gst_query_set_caps_result(query, result.get());
  // HANDLED ends the query at this pad; with OK it would travel on to the capssetter and
  // webrtcbin, and their limits would come back.
  return GST_PAD_PROBE_HANDLED;
}

// Why viewers were let go, for tests and for a look on a gate, without a
// line in the program's log: GST_DEBUG=kestrova-viewers:INFO.
[[maybe_unused]] GstDebugCategory* viewersDebug() {
  static GstDebugCategory* const category = [] {
    GstDebugCategory* made = nullptr;
    GST_DEBUG_CATEGORY_INIT(made, "kestrova-viewers", 0, "why viewers' connections ended");
    return made;
  }();
  return category;
}

// Orders the states for report(), which lets a connection move only to a higher rank. Disconnected
// and failed share rank 3, so whichever comes first stands: "ICE failed" after "ICE disconnected"
// is neither logged nor acted on. Closed ranks above both, so it can still follow either.
int stateRank(ConnectionState state) {
  switch (state) {
    case ConnectionState::kNew:
      return 0;
    case ConnectionState::kConnecting:
      return 1;
    case ConnectionState::kConnected:
      return 2;
    case ConnectionState::kDisconnected:
    case ConnectionState::kFailed:
      return 3;
    case ConnectionState::kClosed:
      return 4;
  }
  return 0;
}

}  // namespace

const char* connectionStateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::kNew:
      return "new";
    case ConnectionState::kConnecting:
      return "connecting";
    case ConnectionState::kConnected:
      return "connected";
    case ConnectionState::kDisconnected:
      return "disconnected";
    case ConnectionState::kFailed:
      return "failed";
    case ConnectionState::kClosed:
      return "closed";
  }
  return "unknown";
}

// Depends on its arguments alone, so it can be tried with made-up times. Both limits are
// exclusive: a connected viewer last heard at 10.0 s is kept at 13.5 s (3500 ms of silence) and
// disconnected at 13.6 s. The second test relies on the enum's order, in which only kNew and
// kConnecting come before kConnected.
ConnectionState checkedViewerState(ConnectionState state, gint64 nowUs, gint64 answeredUs,
                                   gint64 lastRtcpUs) {
  if (state == ConnectionState::kConnected && nowUs - lastRtcpUs > kViewerSilenceUs) {
    return ConnectionState::kDisconnected;
  }
  // A viewer that never uses the answer (or leaves before connecting)
  // would otherwise hold its connection, and the capture, for ever.
  if (state < ConnectionState::kConnected && nowUs - answeredUs > kConnectTimeoutUs) {
    return ConnectionState::kFailed;
  }
  return state;
}

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(ScreenStreaming& streaming,
                                                               const StreamingSettings& settings) {
  StreamingRuntime& runtime = streaming.runtime();
  // Nothing of GStreamer may be touched before this has succeeded. Repeated calls are cheap: the
  // start runs once and later callers get its stored result.
  if (auto started = runtime.start(); !started) return Error{started.error()};
  const std::string turn = turnServerUri(settings);
  // An empty turn_url simply means no relay; an error is due only when one was given and no URI
  // could be made from it.
  if (!settings.turnURL.empty() && turn.empty()) {
    return Error{"webrtc: turn_url must begin with \"turn:\" or \"turns:\""};
  }
  std::shared_ptr<PeerConnection> pc(new PeerConnection(streaming));
  pc->pipeline_ = adoptElement(gst_pipeline_new(nullptr));
  pc->webrtc_ = adoptElement(gst_element_factory_make("webrtcbin", nullptr));
  if (!pc->webrtc_) {
    return Error{"webrtc: no webrtcbin element (gstreamer1.0-plugins-bad and gstreamer1.0-nice)"};
  }
  gst_bin_add(GST_BIN(pc->pipeline_.get()), pc->webrtc_.get());
  if (!turn.empty()) g_object_set(pc->webrtc_.get(), "turn-server", turn.c_str(), nullptr);

  withoutUpnp(pc->webrtc_.get());

  GstElement* pipeline = pc->pipeline_.get();
  // Each viewer's pipeline takes the runtime's clock and base time, so one timestamp means the
  // same moment in all of them. Start time NONE keeps the pipeline from picking a base time of its
  // own on the way to PLAYING, which would replace the one set here.
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), runtime.clock());
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pipeline, runtime.baseTime());

  const GstPtr<GstBus> bus(gst_element_get_bus(pipeline));
  // The handler runs on whichever thread posts the message, so errors are seen without a loop
  // watching the bus. It holds the connection weakly, because the connection owns the pipeline and
  // the pipeline its bus: a strong reference would close a circle and neither would be freed.
  gst_bus_set_sync_handler(
      bus.get(),
      +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          if (auto self = lockWeak<PeerConnection>(data)) {
            g_autoptr(GError) error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            if (self->state() != ConnectionState::kClosed) {
              logf("Peer connection error: {}", error ? error->message : "unknown");
            }
            self->report(ConnectionState::kFailed, "pipeline error");
          }
        }
        // A sync handler that drops a message owns it.
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      weakData(pc), freeWeakData<PeerConnection>);

  if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    return Error{"webrtc: the peer connection could not be started"};
  }
  // Handed over last: on the failures above nothing else holds the connection, so returning
  // destroys it and the destructor stops the pipeline.
  streaming.keep(pc);
  return pc;
}

PeerConnection::~PeerConnection() {
  // Covers a connection given up inside create(). After close() the stop belongs to closeNow(),
  // whose queued call holds a reference until it is done, so here it has already happened.
  if (pipeline_ && !took(kClosed)) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

Result<std::string> PeerConnection::answer(ScreenStreaming& streaming,
                                           const StreamingSettings& settings,
                                           std::shared_ptr<ScreenTrack> track,
                                           const std::string& offerSdp) {
  auto created = create(streaming, settings);
  if (!created) {
    // The viewer was counted before this call and kCounted is not taken yet, so cleanup() would do
    // nothing; the two early failures uncount by hand.
    streaming.streams().RemoveViewer();
    return Error{created.error()};
  }
  std::shared_ptr<PeerConnection> pc = *created;
  if (auto attached = pc->attachTrack(std::move(track)); !attached) {
    pc->close();
    streaming.streams().RemoveViewer();
    return Error{attached.error()};
  }
  // From here on every way out runs cleanup(), which uncounts the viewer once
  // and closes the connection.
  pc->take(kCounted);
  pc->watchState();
  return pc->negotiate(offerSdp);
}

Result<std::string> PeerConnection::negotiate(const std::string& offerSdp) {
  // The first error is kept, since each later step runs only while step still holds success. The
  // order is WebRTC's own: an answer can be created only from a remote offer, and gathering starts
  // with the local description.
  Status step = setRemoteOffer(offerSdp);
  if (step) step = createAnswer();
  if (step) step = setLocalAnswer();
  if (step && !waitGatheringComplete()) {
    step = Error{"webrtc: the connection ended before ICE gathering completed"};
  }
  if (!step) {
    // A report from another thread may have cleaned up already, for example when the connection
    // failed during gathering; this call then does nothing.
    cleanup();
    return Error{step.error()};
  }
  auto answer = localDescription();
  if (!answer) cleanup();
  return answer;
}

Status PeerConnection::attachTrack(std::shared_ptr<ScreenTrack> track) {
  source_ = adoptElement(gst_element_factory_make("appsrc", nullptr));
  payloader_ = adoptElement(gst_element_factory_make("rtph264pay", nullptr));
  capsSetter_ = adoptElement(gst_element_factory_make("capssetter", nullptr));
  if (!source_ || !payloader_ || !capsSetter_) {
    return Error{
        "webrtc: missing appsrc, rtph264pay or capssetter (gstreamer1.0-plugins-base/good)"};
  }
  // Each buffer is one whole access unit, so when the queue drops something it drops complete
  // pictures, not parts of one.
  const CapsPtr h264(gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING,
                                         "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr));
  // A viewer that falls behind loses its oldest pictures, never the others'.
  g_object_set(source_.get(), "caps", h264.get(), "format", GST_FORMAT_TIME, "is-live", TRUE,
               "do-timestamp", FALSE, "min-latency", G_GINT64_CONSTANT(0), "max-bytes",
               G_GUINT64_CONSTANT(8 * 1024 * 1024), "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM,
               nullptr);
  // -1 repeats the SPS and PPS with every IDR picture, so a viewer who joins at a key frame can
  // decode from there.
  g_object_set(payloader_.get(), "config-interval", -1, nullptr);
  // The setter adds or overrides the fields it is given and keeps the payloader's others, such as
  // the timestamp offset; replacing would lose them.
  g_object_set(capsSetter_.get(), "join", TRUE, "replace", FALSE, nullptr);

  gst_bin_add_many(GST_BIN(pipeline_.get()), source_.get(), payloader_.get(), capsSetter_.get(),
                   nullptr);
  if (!gst_element_link_many(source_.get(), payloader_.get(), capsSetter_.get(), nullptr)) {
    return Error{"webrtc: could not link the video branch"};
  }
  const GstPtr<GstPad> payloaderSrc(gst_element_get_static_pad(payloader_.get(), "src"));
  // In place before the pipeline starts, so that the payloader's first caps negotiation already
  // meets the probe.
  gst_pad_add_probe(payloaderSrc.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
                    answerCapsQueryUnrestricted, nullptr, nullptr);

  const GstPtr<GstPad> sink(gst_element_request_pad_simple(webrtc_.get(), "sink_%u"));
  if (!sink) return Error{"webrtc: could not add a video track to the peer connection"};
  const GstPtr<GstPad> setterSrc(gst_element_get_static_pad(capsSetter_.get(), "src"));
  const GstPadLinkReturn linked = gst_pad_link(setterSrc.get(), sink.get());
  g_object_set(sink.get(), "msid", ScreenTrack::kStreamId, nullptr);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  // The getter returns a reference of our own, which transceiver_ takes over and releases.
  g_object_get(sink.get(), "transceiver", &transceiver, nullptr);
  transceiver_.reset(transceiver);
  if (linked != GST_PAD_LINK_OK || !transceiver_) {
    return Error{"webrtc: could not link the video track to the peer connection"};
  }
  g_object_set(transceiver_.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
               "do-nack", TRUE, nullptr);

  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Error{"webrtc: the peer connection could not be started"};
  }
  // Set only after all that can fail here, so a non-null track_ tells closeNow() that there is an
  // attachment to undo.
  track_ = std::move(track);
  track_->attach(shared_from_this());
  return {};
}

// Starts the two clocks a viewer is judged by and the reporting of its states. The start time is
// stored before kWatched is taken and before the timer exists, so no check can measure from zero.
// The callbacks hold the connection weakly and do nothing once it is gone.
void PeerConnection::watchState() {
  watchedSinceUs_ = g_get_monotonic_time();
  take(kWatched);
  report(ConnectionState::kNew);
  auto self = shared_from_this();
  connectWeak(
      webrtc_.get(), "notify::ice-gathering-state",
      +[](GstElement*, GParamSpec*, gpointer data) {
        if (auto pc = lockWeak<PeerConnection>(data)) pc->onGatheringStateChanged();
      },
      self);
  connectWeak(
      webrtc_.get(), "notify::ice-connection-state",
      +[](GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCICEConnectionState ice;
        g_object_get(webrtc, "ice-connection-state", &ice, nullptr);
        if (auto pc = lockWeak<PeerConnection>(data)) pc->onIceStateChanged(ice);
      },
      self);
  // A viewer that closes ends its DTLS session (see onDtlsStateChanged); one
  // that vanishes (power, network) just falls silent. Its receiver reports
  // arrive about once a second; after kViewerSilenceUs without one it counts
  // as disconnected.
  if (const GstPtr<GstElement> rtpbin{gst_bin_get_by_name(GST_BIN(webrtc_.get()), "rtpbin")}) {
    connectWeak(
        rtpbin.get(), "on-ssrc-active",
        +[](GstElement*, guint, guint, gpointer data) {
          if (auto pc = lockWeak<PeerConnection>(data)) pc->lastRtcpUs_ = g_get_monotonic_time();
        },
        self);
  }
  streaming_.runtime().repeatOnStreamingThread(
      kViewerCheckMs, [weak = std::weak_ptr<PeerConnection>(self)] {
        auto pc = weak.lock();
        if (!pc) return false;
        const ConnectionState state = pc->state();
        if (state >= ConnectionState::kDisconnected) return false;
        const gint64 now = g_get_monotonic_time();
        const gint64 lastRtcp = pc->lastRtcpUs_;
        const ConnectionState next = checkedViewerState(state, now, pc->watchedSinceUs_, lastRtcp);
        if (next == state) return true;
        // The times are in microseconds, so 3700000 without a report reads "no receiver report for
        // 3700 ms".
        pc->report(next, next == ConnectionState::kDisconnected
                             ? fmt::format("no receiver report for {} ms",
                                           (now - lastRtcp) / G_TIME_SPAN_MILLISECOND)
                             : std::string("not connected in time"));
        return false;
      });
}

// Finds the DTLS transport through the transceiver's sender. Connecting this late misses no
// success: the viewer cannot finish DTLS before it has the answer, which negotiate() returns
// later. The flag keeps a second call from connecting the handler twice and reporting each change
// double.
void PeerConnection::watchTransport() {
  {
    std::lock_guard lock(mu_);
    if (transportWatched_) return;
    transportWatched_ = true;
  }
  GstWebRTCRTPSender* sender = nullptr;
  g_object_get(transceiver_.get(), "sender", &sender, nullptr);
  const GstPtr<GstWebRTCRTPSender> senderOwner(sender);
  GstWebRTCDTLSTransport* dtls = nullptr;
  if (sender) g_object_get(sender, "transport", &dtls, nullptr);
  if (const GstPtr<GstWebRTCDTLSTransport> dtlsOwner{dtls}) {
    connectWeak(
        dtls, "notify::state",
        +[](GstWebRTCDTLSTransport* transport, GParamSpec*, gpointer data) {
          GstWebRTCDTLSTransportState state;
          g_object_get(transport, "state", &state, nullptr);
          if (auto pc = lockWeak<PeerConnection>(data)) pc->onDtlsStateChanged(state);
        },
        shared_from_this());
  }
}

// Read from the payloader's statistics, as its ssrc property may just say "choose at random". The
// number is picked when the element starts, so attachTrack() must have run. Without statistics the
// result is 0.
guint PeerConnection::sendingSsrc() const {
  GstStructure* stats = nullptr;
  g_object_get(payloader_.get(), "stats", &stats, nullptr);
  guint ssrc = 0;
  if (stats) {
    gst_structure_get_uint(stats, "ssrc", &ssrc);
    gst_structure_free(stats);
  }
  return ssrc;
}

Status PeerConnection::setRemoteOffer(const std::string& sdpText) {
  auto read = readOffer(sdpText);
  if (!read) return Error{read.error()};
  SdpMessagePtr& sdp = read->sdp;
  const CapsPtr& format = read->format;
  int pt = 0;
  gst_structure_get_int(gst_caps_get_structure(format.get(), 0), "payload", &pt);
  // webrtcbin announces the SSRC of its codec preferences, and without one it
  // makes one up that no packet carries: Chromium then decodes the video but
  // never hands it to the track, and the viewer's picture stays black.
  gst_caps_set_simple(format.get(), "ssrc", G_TYPE_UINT, sendingSsrc(), nullptr);
  // One payload type has to reach all three places: if the offer maps H.264 to 102, the packets,
  // their caps and the answer all say 102. It is set before the offer is applied, because
  // webrtcbin matches the offer against the codec preferences.
  g_object_set(payloader_.get(), "pt", static_cast<guint>(pt), nullptr);
  g_object_set(capsSetter_.get(), "caps", format.get(), nullptr);
  g_object_set(transceiver_.get(), "codec-preferences", format.get(), nullptr);

  const SessionDescriptionPtr offer(
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp.release()));
  return callAndAwait(webrtc_.get(), "set-remote-description", "set remote description", nullptr,
                      offer.get());
}

Status PeerConnection::createAnswer() {
  auto created = callAndAwait(webrtc_.get(), "create-answer", "create answer", &answer_,
                              static_cast<GstStructure*>(nullptr));
  // The labels go in before setLocalAnswer() applies the answer, so they are in the local
  // description that is read back for the viewer. On failure there is no answer to label.
  if (created) labelScreenTrack(answer_->sdp);
  return created;
}

Status PeerConnection::setLocalAnswer() {
  auto set = callAndAwait(webrtc_.get(), "set-local-description", "set local description", nullptr,
                          answer_.get());
  if (set) watchTransport();
  return set;
}

void PeerConnection::onGatheringStateChanged() {
  GstWebRTCICEGatheringState gathering;
  g_object_get(webrtc_.get(), "ice-gathering-state", &gathering, nullptr);
  if (gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  {
    std::lock_guard lock(mu_);
    // Changed under the mutex the waiter holds while it tests the flag; otherwise the wake-up
    // could fall between its test and its sleep.
    gatheringComplete_ = true;
  }
  gathered_.notify_all();
}

bool PeerConnection::waitGatheringComplete() {
  onGatheringStateChanged();  // it may have completed before we looked
  std::unique_lock lock(mu_);
  // A connection that fails while gathering never completes it.
  gathered_.wait(lock,
                 [&] { return gatheringComplete_ || state_ >= ConnectionState::kDisconnected; });
  return gatheringComplete_;
}

Result<std::string> PeerConnection::localDescription() {
  GstWebRTCSessionDescription* described = nullptr;
  // Read back from webrtcbin rather than taken from answer_, which was made before gathering and
  // lacks the candidates found since.
  g_object_get(webrtc_.get(), "local-description", &described, nullptr);
  const SessionDescriptionPtr local(described);
  if (!local) return Error{"webrtc: no local description"};
  g_autofree gchar* text = gst_sdp_message_as_text(local->sdp);
  return encodeBase64(text);
}

void PeerConnection::onIceStateChanged(GstWebRTCICEConnectionState ice) {
  switch (ice) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      report(ConnectionState::kConnecting);
      break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      report(ConnectionState::kFailed, "ICE failed");
      break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      report(ConnectionState::kDisconnected, "ICE disconnected");
      break;
    // ICE connected or completed is passed over on purpose: media cannot flow until DTLS has its
    // keys, so onDtlsStateChanged() alone reports kConnected.
    default:
      break;
  }
}

void PeerConnection::onDtlsStateChanged(GstWebRTCDTLSTransportState dtls) {
  switch (dtls) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTING:
      report(ConnectionState::kConnecting);
      break;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED:
      report(ConnectionState::kConnected);
      break;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED:
      report(ConnectionState::kFailed, "DTLS failed");
      break;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED:
      // The viewer closed its end (our own close reports closed first).
      report(ConnectionState::kDisconnected, "the viewer closed its DTLS session");
      break;
    default:
      break;
  }
}

ConnectionState PeerConnection::state() {
  std::lock_guard lock(mu_);
  return state_;
}

// The one place where state_ changes. Any thread may call it; the rank test and the change happen
// under one lock, so of two competing reports of equal rank just one is logged and acted on.
void PeerConnection::report(ConnectionState next, std::string_view why) {
  // Before the handler is set (set-up failing early) nothing is reported.
  if (!took(kWatched)) return;
  {
    std::lock_guard lock(mu_);
    // stateReported_ lets the very first report through: state_ starts as kNew, and kNew does not
    // outrank itself.
    if (stateReported_ && stateRank(next) <= stateRank(state_)) return;
    state_ = next;
    stateReported_ = true;
  }
  // The lock is released before this point because what follows can come back here. When the timer
  // reports an end, the streaming thread runs closeNow() at once instead of queueing it, and its
  // report(kClosed) locks mu_ again.
  gathered_.notify_all();
  if (!why.empty()) {
    GST_CAT_INFO_OBJECT(viewersDebug(), webrtc_.get(), "viewer %s: %.*s", connectionStateName(next),
                        static_cast<int>(why.size()), why.data());
  }
  logf("Peer Connection State has changed: {}", connectionStateName(next));
  switch (next) {
    case ConnectionState::kConnected:
      lastRtcpUs_ = g_get_monotonic_time();
      // The viewer can receive now: it starts at the last key frame.
      if (track_) track_->start(this);
      break;
    case ConnectionState::kDisconnected:
    case ConnectionState::kFailed:
    case ConnectionState::kClosed:
      cleanup();
      break;
    default:
      break;
  }
}

bool PeerConnection::pushAccessUnit(BufferPtr accessUnit) {
  // appsrc takes the buffer over whether or not it accepts it. A full queue still gives true,
  // since it leaks; false means that the source is flushing or has ended.
  return gst_app_src_push_buffer(GST_APP_SRC(source_.get()), accessUnit.release()) == GST_FLOW_OK;
}

void PeerConnection::onDropped() {
  if (state() != ConnectionState::kClosed) {
    logLine("Dropping a viewer whose connection no longer takes the stream");
  }
  report(ConnectionState::kFailed, "it no longer takes the stream");
}

void PeerConnection::cleanup() {
  // The order matters: testing kCounted first keeps an early call from using up kUncounted. With
  // counted and watched set the word is 1 + 2 = 3; the first caller turns it into 7 and goes on,
  // the next finds the 4 there and returns.
  if (!took(kCounted) || !take(kUncounted)) return;
  streaming_.streams().RemoveViewer();
  close();
}

void PeerConnection::close() {
  if (!take(kClosed)) return;
  // Handlers run on streaming threads, which a pipeline cannot stop from.
  streaming_.runtime().runOnStreamingThread([self = shared_from_this()] { self->closeNow(); });
}

void PeerConnection::closeNow() {
  // Closed is reported before the pipeline stops: stopping can end the DTLS session too, and that
  // report is then outranked instead of being logged as the viewer leaving.
  report(ConnectionState::kClosed);
  // Detached first, so the track has let go of this sink before its appsrc stops.
  if (track_) track_->detach(this);
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  // RTCP from the viewer stops with the connection.
  if (track_) logLine("Warning RTCP Read Error: peer connection closed");
  // Comes last, as it gives up the reference that keep() stored.
  streaming_.forget(this);
}

}  // namespace kestrova
