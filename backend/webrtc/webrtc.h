#pragma once
#include <string>

#include "config.h"
#include "result.h"

namespace kestrova {

// Builds one peer connection for a base64 offer SDP and returns the base64
// text of the complete answer SDP (after ICE gathering). Blocks the caller:
// never call it on the HTTP polling thread. The ICE servers come from the
// TURN settings of `config`.
Result<std::string> StartWebRTC(const Config& config, const std::string& offerBase64);

// Starts GStreamer and creates the DTLS certificate in the background, so the
// first viewer does not wait for either. Returns at once.
void PrepareScreenStreaming();

}  // namespace kestrova
