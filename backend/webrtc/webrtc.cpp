#include "webrtc.h"

#include <chrono>
#include <thread>

#include "base64.h"
#include "peer_connection.h"
#include "runtime.h"
#include "stream.h"

namespace kestrova {
namespace {

// The steps after the viewer was counted: every failure runs the connection's
// once-only cleanup, which uncounts it and closes the connection.
Result<std::string> negotiate(PeerConnection& pc, const std::string& offer) {
  Status step = pc.setRemoteOffer(offer);
  if (step) step = pc.createAnswer();
  if (step) step = pc.setLocalAnswer();
  if (step && !pc.waitGatheringComplete()) {
    step = Error{"webrtc: the connection ended before ICE gathering completed"};
  }
  if (!step) {
    pc.cleanup();
    return Error{step.error()};
  }
  auto answer = pc.localDescription();
  if (!answer) pc.cleanup();
  return answer;
}

}  // namespace

constexpr std::chrono::seconds kStreamingPreparationDelay{3};

WebRTCStart StartWebRTC(const StreamingSettings& settings, const std::string& offerBase64) {
  auto offer = decodeBase64(offerBase64);
  if (!offer) return {Error{offer.error()}};

  if (auto started = startStreamingRuntime(); !started) return {Error{started.error()}};
  // The capture program's start is the longest wait before a first viewer's
  // first picture: it starts before the connection is built, not after.
  auto track = streamManager.GetTrack(settings.maxViewers);
  if (!track) return {Error{track.error()}, /*busy=*/true};
  auto created = PeerConnection::create(settings);
  if (!created) {
    streamManager.RemoveViewer();
    return {Error{created.error()}};
  }
  std::shared_ptr<PeerConnection> pc = *created;
  if (auto attached = pc->attachTrack(*track); !attached) {
    pc->close();
    streamManager.RemoveViewer();
    return {Error{attached.error()}};
  }
  pc->armCleanup();
  pc->watchState();
  return {negotiate(*pc, *offer)};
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
