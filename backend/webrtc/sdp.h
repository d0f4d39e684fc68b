#pragma once
// The session descriptions of a viewer's negotiation, read and written
// without a connection: which H.264 format to answer with, how the answer
// names the screen's track, and the TURN server's address.
#include <gst/sdp/sdp.h>

#include <string>

#include "base/result.h"
#include "webrtc/gst_ptr.h"
#include "webrtc/webrtc.h"

namespace kestrova {

// A viewer's offer: its session description and the H.264 format to answer
// with (the first offered with packetization mode 1, else the first at all).
struct ViewerOffer {
  SdpMessagePtr sdp;
  CapsPtr format;
};
// Reads an offer's SDP text; the error when it is not a session description
// with H.264 video.
Result<ViewerOffer> readOffer(const std::string& sdpText);

// Names the video that an SDP sends by the shared track's stream and track
// ids, in its "msid" and "ssrc ... msid" lines (GStreamer 1.22 names the
// track after its transceiver and writes no "msid" line of its own).
void labelScreenTrack(GstSDPMessage* sdp);

// The webrtcbin form of the TURN settings: "turn:host:port" with a user name
// and password becomes "turn://user:password@host:port" (both escaped);
// empty when no URL is set or it is neither "turn:" nor "turns:".
std::string turnServerUri(const StreamingSettings& settings);

}  // namespace kestrova
