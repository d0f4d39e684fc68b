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
#include <string_view>

#include "base/result.h"
#include "webrtc/gst_ptr.h"
#include "webrtc/stream.h"
#include "webrtc/webrtc.h"

namespace kestrova {

// The states a viewer's connection is reported in, derived from its ICE and
// DTLS transports and its RTCP (webrtcbin's own connection state does not
// follow a viewer that leaves).
enum class ConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
const char* connectionStateName(ConnectionState state);

// How often each viewer's connection is checked for silence and for never
// connecting (see checkedViewerState).
inline constexpr unsigned kViewerCheckMs = 500;

// What one check at monotonic time `nowUs` makes of a viewer's connection in
// `state`, answered at `answeredUs` and last heard from (RTCP) at
// `lastRtcpUs`: disconnected when it was connected and has been silent too
// long, failed when it has not connected in time, else `state` (kept).
ConnectionState checkedViewerState(ConnectionState state, gint64 nowUs, gint64 answeredUs,
                                   gint64 lastRtcpUs);

class PeerConnection final : public TrackSink, public std::enable_shared_from_this<PeerConnection> {
 public:
  // Answers one viewer's offer (SDP text) with the shared `track` of
  // `streaming`, for which the viewer was counted; `streaming` keeps the
  // connection until it closes: builds the connection, attaches the track, arms
  // the cleanup that uncounts the viewer, watches the connection's state and
  // negotiates. The answer is the base64 text of the complete answer SDP,
  // once ICE gathering is complete; blocks until then. On any failure the
  // viewer is uncounted and the connection closed.
  static Result<std::string> answer(ScreenStreaming& streaming, const StreamingSettings& settings,
                                    std::shared_ptr<ScreenTrack> track,
                                    const std::string& offerSdp);
  ~PeerConnection() override;

  ConnectionState state();

  // TrackSink
  bool pushAccessUnit(BufferPtr accessUnit) override;
  void onDropped() override;

 private:
  explicit PeerConnection(ScreenStreaming& streaming) : streaming_(streaming) {}
  static Result<std::shared_ptr<PeerConnection>> create(ScreenStreaming& streaming,
                                                        const StreamingSettings& settings);
  // Adds the branch that carries `track` to this connection; the viewer is
  // held until its DTLS is connected.
  Status attachTrack(std::shared_ptr<ScreenTrack> track);
  void watchState();
  Result<std::string> negotiate(const std::string& offerSdp);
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

  // Moves the connection on to `state` unless it is there or past it; `why`
  // says what ended it (GST_DEBUG=kestrova-viewers:INFO shows it).
  void report(ConnectionState state, std::string_view why = {});
  void closeNow();
  void watchTransport();
  void onGatheringStateChanged();
  void onDtlsStateChanged(GstWebRTCDTLSTransportState dtls);
  void onIceStateChanged(GstWebRTCICEConnectionState ice);
  // The SSRC the payloader stamps on the packets it sends.
  guint sendingSsrc() const;

  ScreenStreaming& streaming_;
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

  // The steps of the connection's life, each taken at most once: one word,
  // so that any thread sees a step together with those before it.
  enum Step : unsigned {
    kCounted = 1,    // the viewer is counted: cleanup() uncounts it
    kWatched = 2,    // state changes are reported and logged
    kUncounted = 4,  // cleanup() has run
    kClosed = 8,     // the pipeline is being (or has been) stopped
  };
  // Takes `step`; false when it was taken before.
  bool take(Step step) { return !(steps_.fetch_or(step) & step); }
  bool took(Step step) const { return steps_.load() & step; }
  std::atomic<unsigned> steps_{0};
  std::atomic<gint64> lastRtcpUs_{0};      // monotonic time of the viewer's last RTCP
  std::atomic<gint64> watchedSinceUs_{0};  // monotonic time its state was first watched
};

}  // namespace kestrova
