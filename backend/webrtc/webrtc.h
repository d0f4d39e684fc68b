#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "webrtc/runtime.h"
#include "webrtc/stream.h"

namespace kestrova {

// What screen streaming takes from the configuration.
struct StreamingSettings {
  static constexpr std::int64_t kDefaultMaxViewers = 8;

  // The one ICE server, a TURN relay: "turn:host:port" (or "turns:"); empty
  // for none. The user name and password are its long-term credential.
  std::string turnURL;
  std::string turnUsername;
  std::string turnPassword;
  // Viewers streamed to at once; a further offer is turned away.
  std::int64_t maxViewers = kDefaultMaxViewers;
};

// The outcome of one offer: the base64 text of the complete answer SDP, or
// why there is none. `busy` marks a refusal only because `maxViewers` viewers
// watch already (the viewer may try again later), as against a failure.
struct WebRTCStart {
  Result<std::string> answer;
  bool busy = false;
};

class PeerConnection;

// Screen streaming: its runtime, the one shared screen stream, and the
// viewers' peer connections, each kept until it closes.
class ScreenStreaming {
 public:
  ScreenStreaming() = default;
  ScreenStreaming(const ScreenStreaming&) = delete;
  ScreenStreaming& operator=(const ScreenStreaming&) = delete;

  // Builds one peer connection for a base64 offer SDP and answers it once ICE
  // gathering is complete. Blocks the caller: never call it on the HTTP
  // polling thread.
  WebRTCStart StartWebRTC(const StreamingSettings& settings, const std::string& offerBase64);

  // Starts GStreamer, creates the DTLS certificate and rehearses one
  // negotiation, so that the first viewer waits for none of them. Blocks.
  void prepare();

  // Safe from any thread at any time.
  StreamStats stats() { return streams_.stats(); }

  // For the peer connections.
  StreamingRuntime& runtime() { return runtime_; }
  StreamManager& streams() { return streams_; }
  void keep(std::shared_ptr<PeerConnection> connection);
  void forget(const PeerConnection* connection);

 private:
  StreamingRuntime runtime_;
  StreamManager streams_{runtime_};
  std::mutex connectionsMu_;
  std::unordered_map<const PeerConnection*, std::shared_ptr<PeerConnection>> connections_;
};

}  // namespace kestrova
