#include "webrtc.h"

#include <thread>

#include "base64.h"
#include "peer_connection.h"
#include "runtime.h"
#include "stream.h"

namespace kestrova {

Result<std::string> StartWebRTC(const Config& config, const std::string& offerBase64) {
  auto offer = decodeBase64(offerBase64);
  if (!offer) return Error{offer.error()};

  auto created = PeerConnection::create(config);
  if (!created) return Error{created.error()};
  std::shared_ptr<PeerConnection> pc = *created;

  auto track = streamManager.GetTrack();
  if (!track) {
    pc->close();
    return Error{track.error()};
  }
  if (auto error = pc->attachTrack(*track)) {
    pc->close();
    streamManager.RemoveViewer();
    return Error{*error};
  }
  pc->armCleanup();
  pc->watchState();

  if (auto error = pc->setRemoteOffer(*offer)) {
    pc->cleanup();
    return Error{*error};
  }
  if (auto error = pc->createAnswer()) {
    pc->cleanup();
    return Error{*error};
  }
  if (auto error = pc->setLocalAnswer()) {
    pc->cleanup();
    return Error{*error};
  }
  if (!pc->waitGatheringComplete()) {
    pc->cleanup();
    return Error{"webrtc: the connection ended before ICE gathering completed"};
  }
  auto answer = pc->localDescription();
  if (!answer) pc->cleanup();
  return answer;
}

void PrepareScreenStreaming() {
  std::thread([] { startStreamingRuntime(); }).detach();
}

}  // namespace kestrova
