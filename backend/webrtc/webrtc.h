#pragma once
#include <cstdint>
#include <string>

#include "records/result.h"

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

// Builds one peer connection for a base64 offer SDP and answers it once ICE
// gathering is complete. Blocks the caller: never call it on the HTTP polling
// thread.
WebRTCStart StartWebRTC(const StreamingSettings& settings, const std::string& offerBase64);

// Starts GStreamer, creates the DTLS certificate and rehearses one
// negotiation in the background, a few seconds after the program starts, so
// the first viewer waits for none of them. Returns at once.
void PrepareScreenStreaming();

}  // namespace kestrova
