#include "webrtc/webrtc.h"

#include <chrono>
#include <thread>

#include "base64/base64.h"
#include "webrtc/peer_connection.h"
#include "webrtc/runtime.h"
#include "webrtc/stream.h"

namespace kestrova {

constexpr std::chrono::seconds kStreamingPreparationDelay{3};

WebRTCStart StartWebRTC(const StreamingSettings& settings, const std::string& offerBase64) {
  auto offer = decodeBase64(offerBase64);
  if (!offer) return {Error{offer.error()}};

  if (auto started = startStreamingRuntime(); !started) return {Error{started.error()}};
  // The capture program's start is the longest wait before a first viewer's
  // first picture: it starts before the connection is built, not after.
  auto track = streamManager.GetTrack(settings.maxViewers);
  if (!track) return {Error{track.error()}, /*busy=*/true};
  return {PeerConnection::answer(settings, *track, *offer)};
}

void PrepareScreenStreaming() {
  std::thread([] {
    // The preparation takes a core for a second or more; the window and its
    // page, starting at the same moment, paint the first screen sooner when
    // it waits (exec to the Home screen 1.55 -> 1.12 s on two cores). A
    // viewer arriving meanwhile starts what it needs itself.
    std::this_thread::sleep_for(kStreamingPreparationDelay);
    if (!startStreamingRuntime()) return;
    preloadStreamingElements();
    rehearseNegotiation();
  }).detach();
}

}  // namespace kestrova
