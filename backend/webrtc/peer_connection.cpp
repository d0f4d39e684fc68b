#include "peer_connection.h"

#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>

#include <unordered_map>

#include "base64.h"
#include "log.h"
#include "runtime.h"

namespace kestrova {
namespace {

constexpr unsigned kSilenceCheckMs = 1000;
constexpr gint64 kViewerSilenceUs = 10 * G_USEC_PER_SEC;
// As long as browsers give ICE checks before they report failed.
constexpr gint64 kConnectTimeoutUs = 30 * G_USEC_PER_SEC;

using Connections = std::unordered_map<const PeerConnection*, std::shared_ptr<PeerConnection>>;

std::mutex& connectionsMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
Connections& connections() {
  static auto* open = new Connections();  // outlives every streaming thread
  return *open;
}

// Signal handlers hold their connection weakly: a late signal after the close
// finds nothing to act on.
using WeakConnection = std::weak_ptr<PeerConnection>;
gpointer weakData(const std::shared_ptr<PeerConnection>& connection) {
  return new WeakConnection(connection);
}
void freeWeakData(gpointer data, GClosure*) { delete static_cast<WeakConnection*>(data); }
std::shared_ptr<PeerConnection> lockWeak(gpointer data) {
  return static_cast<WeakConnection*>(data)->lock();
}

template <typename Callback>
void connectWeak(gpointer instance, const char* signal, Callback callback,
                 const std::shared_ptr<PeerConnection>& connection) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), weakData(connection),
                        freeWeakData, GConnectFlags(0));
}

bool hasProperty(gpointer object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// Waits for a webrtcbin promise; the error text when it failed.
std::optional<std::string> awaitPromise(GstPromise* promise, const char* what,
                                        GstWebRTCSessionDescription** answer = nullptr) {
  const GstPromiseResult result = gst_promise_wait(promise);
  std::optional<std::string> error;
  const GstStructure* reply =
      result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
  if (result != GST_PROMISE_RESULT_REPLIED) {
    error = fmt::format("webrtc: {}: no reply", what);
  } else if (reply && gst_structure_has_field(reply, "error")) {
    GError* cause = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &cause, nullptr);
    error = fmt::format("webrtc: {}: {}", what, cause ? cause->message : "unknown error");
    g_clear_error(&cause);
  } else if (answer) {
    if (!reply || !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, answer,
                                     nullptr)) {
      error = fmt::format("webrtc: {}: no answer", what);
    }
  }
  gst_promise_unref(promise);
  return error;
}

// The offered H.264 format to answer with: the first with packetization mode
// 1 (what the payloader writes), else the first at all.
GstCaps* chooseH264Format(const GstSDPMessage* sdp) {
  GstCaps* fallback = nullptr;
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
    if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) continue;
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
      const int pt = std::atoi(gst_sdp_media_get_format(media, f));
      GstCaps* caps = gst_sdp_media_get_caps_from_media(media, pt);
      if (!caps) continue;
      GstStructure* s = gst_caps_get_structure(caps, 0);
      if (g_ascii_strcasecmp(gst_structure_get_string(s, "encoding-name") ?: "", "H264") != 0) {
        gst_caps_unref(caps);
        continue;
      }
      gst_structure_set_name(s, "application/x-rtp");
      // Feedback that this sender does not act on is not answered.
      gst_structure_remove_fields(s, "rtcp-fb-transport-cc", "rtcp-fb-goog-remb", nullptr);
      if (g_strcmp0(gst_structure_get_string(s, "packetization-mode"), "1") == 0) {
        if (fallback) gst_caps_unref(fallback);
        return caps;
      }
      if (!fallback) {
        fallback = caps;
      } else {
        gst_caps_unref(caps);
      }
    }
  }
  return fallback;
}

// The payloader's format is set by the capssetter behind it, so what the
// viewer asked for (payload type, profile) must not limit what it accepts.
GstPadProbeReturn answerCapsQueryUnrestricted(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* filter = nullptr;
  gst_query_parse_caps(query, &filter);
  GstCaps* any = gst_caps_new_empty_simple("application/x-rtp");
  GstCaps* result = filter ? gst_caps_intersect(filter, any) : gst_caps_ref(any);
  gst_query_set_caps_result(query, result);
  gst_caps_unref(result);
  gst_caps_unref(any);
  return GST_PAD_PROBE_HANDLED;
}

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

std::size_t openPeerConnections() {
  std::lock_guard lock(connectionsMutex());
  return connections().size();
}

std::string turnServerUri(const Config& config) {
  if (config.TurnURL.empty()) return {};
  std::string_view url = config.TurnURL;
  std::string scheme;
  for (const char* candidate : {"turns:", "turn:"}) {
    if (url.starts_with(candidate)) {
      scheme = std::string(candidate, std::strlen(candidate) - 1);
      url.remove_prefix(std::strlen(candidate));
      break;
    }
  }
  if (scheme.empty()) return {};
  while (url.starts_with("/")) url.remove_prefix(1);
  g_autofree gchar* user = g_uri_escape_string(config.TurnUsername.c_str(), nullptr, FALSE);
  g_autofree gchar* password = g_uri_escape_string(config.TurnPassword.c_str(), nullptr, FALSE);
  return fmt::format("{}://{}:{}@{}", scheme, user, password, url);
}

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(const Config& config) {
  if (auto error = startStreamingRuntime()) return Error{*error};
  const std::string turn = turnServerUri(config);
  if (!config.TurnURL.empty() && turn.empty()) {
    return Error{"webrtc: turn_url must begin with \"turn:\" or \"turns:\""};
  }
  std::shared_ptr<PeerConnection> pc(new PeerConnection());
  pc->pipeline_ = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
  pc->webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pc->webrtc_) {
    return Error{"webrtc: no webrtcbin element (gstreamer1.0-plugins-bad and gstreamer1.0-nice)"};
  }
  gst_bin_add(GST_BIN(pc->pipeline_), pc->webrtc_);
  if (!turn.empty()) g_object_set(pc->webrtc_, "turn-server", turn.c_str(), nullptr);

  // UPnP port mapping costs every gathering about 200 ms and multicasts on
  // the LAN; a display has no use for it.
  GstWebRTCICE* ice = nullptr;
  g_object_get(pc->webrtc_, "ice-agent", &ice, nullptr);
  if (ice && hasProperty(ice, "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent && hasProperty(agent, "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
    if (agent) g_object_unref(agent);
  }
  if (ice) gst_object_unref(ice);

  gst_pipeline_use_clock(GST_PIPELINE(pc->pipeline_), streamingClock());
  gst_element_set_start_time(pc->pipeline_, GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pc->pipeline_, streamingBaseTime());

  GstBus* bus = gst_element_get_bus(pc->pipeline_);
  gst_bus_set_sync_handler(
      bus,
      +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          if (auto self = lockWeak(data)) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            if (self->state() != ConnectionState::kClosed) {
              logf("Peer connection error: {}", error ? error->message : "unknown");
            }
            g_clear_error(&error);
            self->report(ConnectionState::kFailed);
          }
        }
        // A sync handler that drops a message owns it.
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      weakData(pc), +[](gpointer data) { delete static_cast<WeakConnection*>(data); });
  gst_object_unref(bus);

  if (gst_element_set_state(pc->pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    return Error{"webrtc: the peer connection could not be started"};
  }
  std::lock_guard lock(connectionsMutex());
  connections().emplace(pc.get(), pc);
  return pc;
}

PeerConnection::~PeerConnection() {
  if (pipeline_) {
    if (!closed_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  if (transceiver_) gst_object_unref(transceiver_);
  if (answer_) gst_webrtc_session_description_free(answer_);
}

std::optional<std::string> PeerConnection::attachTrack(std::shared_ptr<ScreenTrack> track) {
  source_ = gst_element_factory_make("appsrc", nullptr);
  payloader_ = gst_element_factory_make("rtph264pay", nullptr);
  capsSetter_ = gst_element_factory_make("capssetter", nullptr);
  if (!source_ || !payloader_ || !capsSetter_) {
    for (GstElement* made : {source_, payloader_, capsSetter_}) {
      if (made) gst_object_unref(gst_object_ref_sink(made));
    }
    source_ = payloader_ = capsSetter_ = nullptr;
    return "webrtc: missing appsrc, rtph264pay or capssetter (gstreamer1.0-plugins-base/good)";
  }
  GstCaps* h264 = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING,
                                      "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr);
  // A viewer that falls behind loses its oldest pictures, never the others'.
  g_object_set(source_, "caps", h264, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp",
               FALSE, "min-latency", G_GINT64_CONSTANT(0), "max-bytes",
               G_GUINT64_CONSTANT(8 * 1024 * 1024), nullptr);
  gst_caps_unref(h264);
  if (hasProperty(source_, "leaky-type")) gst_util_set_object_arg(G_OBJECT(source_), "leaky-type", "downstream");
  g_object_set(payloader_, "config-interval", -1, nullptr);
  g_object_set(capsSetter_, "join", TRUE, "replace", FALSE, nullptr);

  gst_bin_add_many(GST_BIN(pipeline_), source_, payloader_, capsSetter_, nullptr);
  if (!gst_element_link_many(source_, payloader_, capsSetter_, nullptr)) {
    return "webrtc: could not link the video branch";
  }
  GstPad* payloaderSrc = gst_element_get_static_pad(payloader_, "src");
  gst_pad_add_probe(payloaderSrc, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answerCapsQueryUnrestricted,
                    nullptr, nullptr);
  gst_object_unref(payloaderSrc);

  GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
  if (!sink) return "webrtc: could not add a video track to the peer connection";
  GstPad* setterSrc = gst_element_get_static_pad(capsSetter_, "src");
  const GstPadLinkReturn linked = gst_pad_link(setterSrc, sink);
  gst_object_unref(setterSrc);
  if (hasProperty(sink, "msid")) g_object_set(sink, "msid", ScreenTrack::kStreamId, nullptr);
  g_object_get(sink, "transceiver", &transceiver_, nullptr);
  gst_object_unref(sink);
  if (linked != GST_PAD_LINK_OK || !transceiver_) {
    return "webrtc: could not link the video track to the peer connection";
  }
  g_object_set(transceiver_, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  if (hasProperty(transceiver_, "do-nack")) g_object_set(transceiver_, "do-nack", TRUE, nullptr);

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return "webrtc: the peer connection could not be started";
  }
  track_ = std::move(track);
  track_->attach(shared_from_this());
  return std::nullopt;
}

void PeerConnection::armCleanup() { cleanupArmed_ = true; }

void PeerConnection::watchState() {
  watchedSinceUs_ = g_get_monotonic_time();
  watched_ = true;
  report(ConnectionState::kNew);
  auto self = shared_from_this();
  connectWeak(
      webrtc_, "notify::ice-gathering-state",
      +[](GstElement*, GParamSpec*, gpointer data) {
        if (auto pc = lockWeak(data)) pc->onGatheringStateChanged();
      },
      self);
  connectWeak(
      webrtc_, "notify::ice-connection-state",
      +[](GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCICEConnectionState ice;
        g_object_get(webrtc, "ice-connection-state", &ice, nullptr);
        if (auto pc = lockWeak(data)) pc->onIceStateChanged(ice);
      },
      self);
  // A viewer that closes ends its DTLS session (see onDtlsStateChanged); one
  // that vanishes (power, network) just falls silent. Its receiver reports
  // arrive about once a second; after kViewerSilenceUs without one it counts
  // as disconnected.
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin")) {
    connectWeak(
        rtpbin, "on-ssrc-active",
        +[](GstElement*, guint, guint, gpointer data) {
          if (auto pc = lockWeak(data)) pc->lastRtcpUs_ = g_get_monotonic_time();
        },
        self);
    gst_object_unref(rtpbin);
  }
  repeatOnStreamingThread(kSilenceCheckMs, [weak = std::weak_ptr<PeerConnection>(self)] {
    auto pc = weak.lock();
    if (!pc) return false;
    const ConnectionState state = pc->state();
    if (state >= ConnectionState::kDisconnected) return false;
    const gint64 now = g_get_monotonic_time();
    if (state == ConnectionState::kConnected && now - pc->lastRtcpUs_ > kViewerSilenceUs) {
      pc->report(ConnectionState::kDisconnected);
      return false;
    }
    // A viewer that never uses the answer (or leaves before connecting)
    // would otherwise hold its connection, and the capture, for ever.
    if (state < ConnectionState::kConnected && now - pc->watchedSinceUs_ > kConnectTimeoutUs) {
      pc->report(ConnectionState::kFailed);
      return false;
    }
    return true;
  });
}

void PeerConnection::watchTransport() {
  {
    std::lock_guard lock(mu_);
    if (transportWatched_) return;
    transportWatched_ = true;
  }
  GstWebRTCRTPSender* sender = nullptr;
  g_object_get(transceiver_, "sender", &sender, nullptr);
  GstWebRTCDTLSTransport* dtls = nullptr;
  if (sender) g_object_get(sender, "transport", &dtls, nullptr);
  if (dtls) {
    connectWeak(
        dtls, "notify::state",
        +[](GstWebRTCDTLSTransport* transport, GParamSpec*, gpointer data) {
          GstWebRTCDTLSTransportState state;
          g_object_get(transport, "state", &state, nullptr);
          if (auto pc = lockWeak(data)) pc->onDtlsStateChanged(state);
        },
        shared_from_this());
    gst_object_unref(dtls);
  }
  if (sender) gst_object_unref(sender);
}

std::optional<std::string> PeerConnection::setRemoteOffer(const std::string& sdpText) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdpText.data()),
                               static_cast<guint>(sdpText.size()), sdp);
  if (!gst_sdp_message_get_version(sdp) || gst_sdp_message_medias_len(sdp) == 0) {
    gst_sdp_message_free(sdp);
    return "webrtc: the offer is not a session description with media";
  }
  GstCaps* format = chooseH264Format(sdp);
  if (!format) {
    gst_sdp_message_free(sdp);
    return "webrtc: the offer has no H.264 video";
  }
  int pt = 0;
  gst_structure_get_int(gst_caps_get_structure(format, 0), "payload", &pt);
  g_object_set(payloader_, "pt", static_cast<guint>(pt), nullptr);
  g_object_set(capsSetter_, "caps", format, nullptr);
  g_object_set(transceiver_, "codec-preferences", format, nullptr);
  gst_caps_unref(format);

  GstWebRTCSessionDescription* offer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-remote-description", offer, promise);
  gst_webrtc_session_description_free(offer);
  return awaitPromise(promise, "set remote description");
}

std::optional<std::string> PeerConnection::createAnswer() {
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
  return awaitPromise(promise, "create answer", &answer_);
}

std::optional<std::string> PeerConnection::setLocalAnswer() {
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-local-description", answer_, promise);
  auto error = awaitPromise(promise, "set local description");
  if (!error) watchTransport();
  return error;
}

void PeerConnection::onGatheringStateChanged() {
  GstWebRTCICEGatheringState gathering;
  g_object_get(webrtc_, "ice-gathering-state", &gathering, nullptr);
  if (gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  {
    std::lock_guard lock(mu_);
    gatheringComplete_ = true;
  }
  gathered_.notify_all();
}

bool PeerConnection::waitGatheringComplete() {
  onGatheringStateChanged();  // it may have completed before we looked
  std::unique_lock lock(mu_);
  // A connection that fails while gathering never completes it.
  gathered_.wait(lock, [&] { return gatheringComplete_ || state_ >= ConnectionState::kDisconnected; });
  return gatheringComplete_;
}

Result<std::string> PeerConnection::localDescription() {
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(webrtc_, "local-description", &local, nullptr);
  if (!local) return Error{"webrtc: no local description"};
  g_autofree gchar* text = gst_sdp_message_as_text(local->sdp);
  gst_webrtc_session_description_free(local);
  return encodeBase64(text);
}

void PeerConnection::onIceStateChanged(GstWebRTCICEConnectionState ice) {
  switch (ice) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      report(ConnectionState::kConnecting);
      break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      report(ConnectionState::kFailed);
      break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      report(ConnectionState::kDisconnected);
      break;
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
      report(ConnectionState::kFailed);
      break;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED:
      // The viewer closed its end (our own close reports closed first).
      report(ConnectionState::kDisconnected);
      break;
    default:
      break;
  }
}

ConnectionState PeerConnection::state() {
  std::lock_guard lock(mu_);
  return state_;
}

void PeerConnection::report(ConnectionState next) {
  // Before the handler is set (set-up failing early) nothing is reported.
  if (!watched_) return;
  {
    std::lock_guard lock(mu_);
    if (stateReported_ && stateRank(next) <= stateRank(state_)) return;
    state_ = next;
    stateReported_ = true;
  }
  gathered_.notify_all();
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

bool PeerConnection::pushAccessUnit(GstBuffer* accessUnit) {
  const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(source_), accessUnit);
  return flow == GST_FLOW_OK;
}

void PeerConnection::onDropped() {
  if (state() != ConnectionState::kClosed) {
    logLine("Dropping a viewer whose connection no longer takes the stream");
  }
  report(ConnectionState::kFailed);
}

void PeerConnection::cleanup() {
  if (!cleanupArmed_ || cleanedUp_.exchange(true)) return;
  streamManager.RemoveViewer();
  close();
}

void PeerConnection::close() {
  if (closed_.exchange(true)) return;
  // Handlers run on streaming threads, which a pipeline cannot stop from.
  runOnStreamingThread([self = shared_from_this()] { self->closeNow(); });
}

void PeerConnection::closeNow() {
  report(ConnectionState::kClosed);
  if (track_) track_->detach(this);
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // RTCP from the viewer stops with the connection.
  if (track_) logLine("Warning RTCP Read Error: peer connection closed");
  std::lock_guard lock(connectionsMutex());
  connections().erase(this);
}

}  // namespace kestrova
