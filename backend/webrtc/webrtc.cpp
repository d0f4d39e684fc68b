#include "webrtc.h"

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

WebRTCStart StartWebRTC(const StreamingSettings& settings, const std::string& offerBase64) {
  auto offer = decodeBase64(offerBase64);
  if (!offer) return {Error{offer.error()}};

  auto created = PeerConnection::create(settings);
  if (!created) return {Error{created.error()}};
  std::shared_ptr<PeerConnection> pc = *created;

  auto track = streamManager.GetTrack(settings.maxViewers);
  if (!track) {
    pc->close();
    return {Error{track.error()}, /*busy=*/true};
  }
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
  std::thread([] { startStreamingRuntime(); }).detach();
}

}  // namespace kestrova
