#include "webrtc/webrtc.h"

#include "base64/base64.h"
#include "webrtc/peer_connection.h"
#include "webrtc/runtime.h"
#include "webrtc/stream.h"

namespace kestrova {

WebRTCStart ScreenStreaming::StartWebRTC(const StreamingSettings& settings,
                                         const std::string& offerBase64) {
  auto offer = decodeBase64(offerBase64);
  if (!offer) return {Error{offer.error()}};

  if (auto started = runtime_.start(); !started) return {Error{started.error()}};
  // The capture program's start is the longest wait before a first viewer's
  // first picture: it starts before the connection is built, not after.
  auto track = streams_.GetTrack(settings.maxViewers);
  if (!track) return {Error{track.error()}, /*busy=*/true};
  return {PeerConnection::answer(*this, settings, *track, *offer)};
}

void ScreenStreaming::prepare() {
  if (!runtime_.start()) return;
  preloadStreamingElements();
  rehearseNegotiation();
}

void ScreenStreaming::keep(std::shared_ptr<PeerConnection> connection) {
  std::lock_guard lock(connectionsMu_);
  const PeerConnection* key = connection.get();
  connections_.emplace(key, std::move(connection));
}

void ScreenStreaming::forget(const PeerConnection* connection) {
  std::lock_guard lock(connectionsMu_);
  connections_.erase(connection);
}

}  // namespace kestrova
