#pragma once
// One viewer's WebRTC peer connection: a pipeline of its own,
//   appsrc (the shared track's pictures) ! rtph264pay ! capssetter ! webrtcbin,
// answering the viewer's offer with the H.264 format the viewer asked for.
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "gst_ptr.h"
#include "result.h"
#include "stream.h"
#include "webrtc.h"

namespace kestrova {

// The states a viewer's connection is reported in, derived from its ICE and
// DTLS transports and its RTCP (webrtcbin's own connection state does not
// follow a viewer that leaves).
enum class ConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
const char* connectionStateName(ConnectionState state);

// One offer and answer between two throwaway endpoints, with no network
// traffic: it loads and initialises what a viewer's negotiation needs (ICE,
// DTLS, SRTP, the RTP session), which would otherwise cost the first viewer's
// answer. Blocks; logs nothing.
void rehearseNegotiation();

class PeerConnection final : public TrackSink, public std::enable_shared_from_this<PeerConnection> {
 public:
  static Result<std::shared_ptr<PeerConnection>> create(const StreamingSettings& settings);
  ~PeerConnection() override;

  // Adds the branch that carries `track` to this connection; the viewer is
  // held until its DTLS is connected.
  Status attachTrack(std::shared_ptr<ScreenTrack> track);
  // Once attached, the viewer is counted: from here on every way out runs
  // cleanup(), which uncounts it once and closes the connection.
  void armCleanup();
  void watchState();
  Status setRemoteOffer(const std::string& sdpText);
  // The answer names the shared track by its stream and track ids.
  Status createAnswer();
  Status setLocalAnswer();
  // False when the connection ended before its candidates were gathered.
  bool waitGatheringComplete();
  Result<std::string> localDescription();

  // Once-only: uncounts the viewer and closes the connection; later calls do
  // nothing. Safe from any thread.
  void cleanup();
  // Closes without uncounting (set-up failed before the viewer was counted).
  void close();

  ConnectionState state();

  // TrackSink
  bool pushAccessUnit(BufferPtr accessUnit) override;
  void onDropped() override;

 private:
  PeerConnection() = default;
  void report(ConnectionState state);
  void closeNow();
  void watchTransport();
  void onGatheringStateChanged();
  void onDtlsStateChanged(GstWebRTCDTLSTransportState dtls);
  void onIceStateChanged(GstWebRTCICEConnectionState ice);
  // The SSRC the payloader stamps on the packets it sends.
  guint sendingSsrc() const;

  GstPtr<GstElement> pipeline_;
  GstPtr<GstElement> webrtc_;
  GstPtr<GstElement> source_;
  GstPtr<GstElement> payloader_;
  GstPtr<GstElement> capsSetter_;
  GstPtr<GstWebRTCRTPTransceiver> transceiver_;
  SessionDescriptionPtr answer_;
  std::shared_ptr<ScreenTrack> track_;

  std::mutex mu_;
  std::condition_variable gathered_;
  bool gatheringComplete_ = false;
  bool transportWatched_ = false;
  ConnectionState state_ = ConnectionState::kNew;
  bool stateReported_ = false;

  std::atomic<bool> cleanupArmed_{false};
  std::atomic<bool> cleanedUp_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> watched_{false};
  std::atomic<gint64> lastRtcpUs_{0};
  std::atomic<gint64> watchedSinceUs_{0};  // monotonic time of the viewer's last RTCP
};

// A viewer's offer: its session description and the H.264 format to answer
// with (the first offered with packetization mode 1, else the first at all).
struct ViewerOffer {
  SdpMessagePtr sdp;
  CapsPtr format;
};
// Reads an offer's SDP text; the error when it is not a session description
// with H.264 video.
Result<ViewerOffer> readOffer(const std::string& sdpText);

// Connections not yet closed (for tests and benchmarks).
std::size_t openPeerConnections();

// The webrtcbin form of the TURN settings: "turn:host:port" with a user name
// and password becomes "turn://user:password@host:port" (both escaped);
// empty when no URL is set.
std::string turnServerUri(const StreamingSettings& settings);

// Names the video that an SDP sends by the shared track's stream and track
// ids, in its "msid" and "ssrc ... msid" lines (GStreamer 1.22 names the
// track after its transceiver and writes no "msid" line of its own).
void labelScreenTrack(GstSDPMessage* sdp);

}  // namespace kestrova
