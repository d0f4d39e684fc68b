#include "peer_connection.h"

#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>

#include <cstring>
#include <unordered_map>

#include "base64.h"
#include "log.h"
#include "runtime.h"

namespace kestrova {
namespace {

// A connected viewer sends receiver reports about once a second (browsers
// space them 0.5-1.5 s apart), so 3.5 s without one is three missed in a row:
// it has gone, not fallen behind. Checked twice a second, it is dropped within
// 4 s of its last packet.
constexpr unsigned kSilenceCheckMs = 500;
constexpr gint64 kViewerSilenceUs = 3500 * G_TIME_SPAN_MILLISECOND;
// From the answer to a connected DTLS session takes well under a second on a
// LAN and a few seconds through a relay; a viewer that has not connected in
// 15 s never used the answer (or left), and holds its threads for nothing.
constexpr gint64 kConnectTimeoutUs = 15 * G_USEC_PER_SEC;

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
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), weakData(connection), freeWeakData,
                        GConnectFlags(0));
}

bool hasProperty(gpointer object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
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

// The offered H.264 format to answer with: the first with packetization mode
// 1 (what the payloader writes), else the first at all.
CapsPtr chooseH264Format(const GstSDPMessage* sdp) {
  CapsPtr fallback;
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
    if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) continue;
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
      const int pt = std::atoi(gst_sdp_media_get_format(media, f));
      CapsPtr caps(gst_sdp_media_get_caps_from_media(media, pt));
      if (!caps) continue;
      GstStructure* s = gst_caps_get_structure(caps.get(), 0);
      if (g_ascii_strcasecmp(gst_structure_get_string(s, "encoding-name") ?: "", "H264") != 0) {
        continue;
      }
      gst_structure_set_name(s, "application/x-rtp");
      // Feedback that this sender does not act on is not answered.
      gst_structure_remove_fields(s, "rtcp-fb-transport-cc", "rtcp-fb-goog-remb", nullptr);
      if (g_strcmp0(gst_structure_get_string(s, "packetization-mode"), "1") == 0) return caps;
      if (!fallback) fallback = std::move(caps);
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
  CapsPtr any(gst_caps_new_empty_simple("application/x-rtp"));
  CapsPtr result(filter ? gst_caps_intersect(filter, any.get()) : gst_caps_ref(any.get()));
  gst_query_set_caps_result(query, result.get());
  return GST_PAD_PROBE_HANDLED;
}

// Whether a media section sends ("a=sendonly", a flag without a value).
bool isSending(const GstSDPMedia* media) {
  for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
    if (g_strcmp0(gst_sdp_media_get_attribute(media, a)->key, "sendonly") == 0) return true;
  }
  return false;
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

// UPnP port mapping costs every gathering about 200 ms and multicasts a
// search on the gate's network (GUPnP warns where nothing answers); a display
// has no use for it.
namespace {
void withoutUpnp(GstElement* webrtc) {
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  const GstPtr<GstWebRTCICE> iceOwner(ice);
  if (ice && hasProperty(ice, "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    const GObjectPtr agentOwner(agent);
    if (agent && hasProperty(agent, "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
  }
}
}  // namespace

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

std::size_t openPeerConnections() {
  std::lock_guard lock(connectionsMutex());
  return connections().size();
}

std::string turnServerUri(const StreamingSettings& settings) {
  if (settings.turnURL.empty()) return {};
  std::string_view url = settings.turnURL;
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
  g_autofree gchar* user = g_uri_escape_string(settings.turnUsername.c_str(), nullptr, FALSE);
  g_autofree gchar* password = g_uri_escape_string(settings.turnPassword.c_str(), nullptr, FALSE);
  return fmt::format("{}://{}:{}@{}", scheme, user, password, url);
}

void labelScreenTrack(GstSDPMessage* sdp) {
  const std::string msid = fmt::format("{} {}", ScreenTrack::kStreamId, ScreenTrack::kTrackId);
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    // The message is ours to change; the accessor is const for readers.
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, m));
    if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0 || !isSending(media)) continue;
    for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      const std::string_view key = attribute->key ? attribute->key : "";
      const std::string_view value = attribute->value ? attribute->value : "";
      if (key == "msid") {
        gst_sdp_media_remove_attribute(media, a);
      } else if (const auto at = value.find(" msid:"); key == "ssrc" && at != value.npos) {
        GstSDPAttribute relabelled{};
        gst_sdp_attribute_set(&relabelled, "ssrc",
                              fmt::format("{} msid:{}", value.substr(0, at), msid).c_str());
        gst_sdp_media_replace_attribute(media, a, &relabelled);
      }
    }
    gst_sdp_media_add_attribute(media, "msid", msid.c_str());
  }
}

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(const StreamingSettings& settings) {
  if (auto started = startStreamingRuntime(); !started) return Error{started.error()};
  const std::string turn = turnServerUri(settings);
  if (!settings.turnURL.empty() && turn.empty()) {
    return Error{"webrtc: turn_url must begin with \"turn:\" or \"turns:\""};
  }
  std::shared_ptr<PeerConnection> pc(new PeerConnection());
  pc->pipeline_ = adoptElement(gst_pipeline_new(nullptr));
  pc->webrtc_ = adoptElement(gst_element_factory_make("webrtcbin", nullptr));
  if (!pc->webrtc_) {
    return Error{"webrtc: no webrtcbin element (gstreamer1.0-plugins-bad and gstreamer1.0-nice)"};
  }
  gst_bin_add(GST_BIN(pc->pipeline_.get()), pc->webrtc_.get());
  if (!turn.empty()) g_object_set(pc->webrtc_.get(), "turn-server", turn.c_str(), nullptr);

  withoutUpnp(pc->webrtc_.get());

  GstElement* pipeline = pc->pipeline_.get();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), streamingClock());
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pipeline, streamingBaseTime());

  const GstPtr<GstBus> bus(gst_element_get_bus(pipeline));
  gst_bus_set_sync_handler(
      bus.get(),
      +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          if (auto self = lockWeak(data)) {
            g_autoptr(GError) error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            if (self->state() != ConnectionState::kClosed) {
              logf("Peer connection error: {}", error ? error->message : "unknown");
            }
            self->report(ConnectionState::kFailed);
          }
        }
        // A sync handler that drops a message owns it.
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      weakData(pc), +[](gpointer data) { delete static_cast<WeakConnection*>(data); });

  if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    return Error{"webrtc: the peer connection could not be started"};
  }
  std::lock_guard lock(connectionsMutex());
  connections().emplace(pc.get(), pc);
  return pc;
}

PeerConnection::~PeerConnection() {
  if (pipeline_ && !closed_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

Status PeerConnection::attachTrack(std::shared_ptr<ScreenTrack> track) {
  source_ = adoptElement(gst_element_factory_make("appsrc", nullptr));
  payloader_ = adoptElement(gst_element_factory_make("rtph264pay", nullptr));
  capsSetter_ = adoptElement(gst_element_factory_make("capssetter", nullptr));
  if (!source_ || !payloader_ || !capsSetter_) {
    return Error{
        "webrtc: missing appsrc, rtph264pay or capssetter (gstreamer1.0-plugins-base/good)"};
  }
  const CapsPtr h264(gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING,
                                         "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr));
  // A viewer that falls behind loses its oldest pictures, never the others'.
  g_object_set(source_.get(), "caps", h264.get(), "format", GST_FORMAT_TIME, "is-live", TRUE,
               "do-timestamp", FALSE, "min-latency", G_GINT64_CONSTANT(0), "max-bytes",
               G_GUINT64_CONSTANT(8 * 1024 * 1024), "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM,
               nullptr);
  g_object_set(payloader_.get(), "config-interval", -1, nullptr);
  g_object_set(capsSetter_.get(), "join", TRUE, "replace", FALSE, nullptr);

  gst_bin_add_many(GST_BIN(pipeline_.get()), source_.get(), payloader_.get(), capsSetter_.get(),
                   nullptr);
  if (!gst_element_link_many(source_.get(), payloader_.get(), capsSetter_.get(), nullptr)) {
    return Error{"webrtc: could not link the video branch"};
  }
  const GstPtr<GstPad> payloaderSrc(gst_element_get_static_pad(payloader_.get(), "src"));
  gst_pad_add_probe(payloaderSrc.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
                    answerCapsQueryUnrestricted, nullptr, nullptr);

  const GstPtr<GstPad> sink(gst_element_request_pad_simple(webrtc_.get(), "sink_%u"));
  if (!sink) return Error{"webrtc: could not add a video track to the peer connection"};
  const GstPtr<GstPad> setterSrc(gst_element_get_static_pad(capsSetter_.get(), "src"));
  const GstPadLinkReturn linked = gst_pad_link(setterSrc.get(), sink.get());
  g_object_set(sink.get(), "msid", ScreenTrack::kStreamId, nullptr);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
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
  track_ = std::move(track);
  track_->attach(shared_from_this());
  return {};
}

void PeerConnection::armCleanup() { cleanupArmed_ = true; }

void PeerConnection::watchState() {
  watchedSinceUs_ = g_get_monotonic_time();
  watched_ = true;
  report(ConnectionState::kNew);
  auto self = shared_from_this();
  connectWeak(
      webrtc_.get(), "notify::ice-gathering-state",
      +[](GstElement*, GParamSpec*, gpointer data) {
        if (auto pc = lockWeak(data)) pc->onGatheringStateChanged();
      },
      self);
  connectWeak(
      webrtc_.get(), "notify::ice-connection-state",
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
  if (const GstPtr<GstElement> rtpbin{gst_bin_get_by_name(GST_BIN(webrtc_.get()), "rtpbin")}) {
    connectWeak(
        rtpbin.get(), "on-ssrc-active",
        +[](GstElement*, guint, guint, gpointer data) {
          if (auto pc = lockWeak(data)) pc->lastRtcpUs_ = g_get_monotonic_time();
        },
        self);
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
          if (auto pc = lockWeak(data)) pc->onDtlsStateChanged(state);
        },
        shared_from_this());
  }
}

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

Result<ViewerOffer> readOffer(const std::string& sdpText) {
  GstSDPMessage* parsed = nullptr;
  gst_sdp_message_new(&parsed);
  SdpMessagePtr sdp(parsed);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdpText.data()),
                               static_cast<guint>(sdpText.size()), sdp.get());
  if (!gst_sdp_message_get_version(sdp.get()) || gst_sdp_message_medias_len(sdp.get()) == 0) {
    return Error{"webrtc: the offer is not a session description with media"};
  }
  CapsPtr format = chooseH264Format(sdp.get());
  if (!format) return Error{"webrtc: the offer has no H.264 video"};
  return ViewerOffer{std::move(sdp), std::move(format)};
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

bool PeerConnection::pushAccessUnit(BufferPtr accessUnit) {
  return gst_app_src_push_buffer(GST_APP_SRC(source_.get()), accessUnit.release()) == GST_FLOW_OK;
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
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  // RTCP from the viewer stops with the connection.
  if (track_) logLine("Warning RTCP Read Error: peer connection closed");
  std::lock_guard lock(connectionsMutex());
  connections().erase(this);
}

}  // namespace kestrova
