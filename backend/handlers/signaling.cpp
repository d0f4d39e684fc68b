#include "body_decoding.h"
#include "handlers.h"
#include "log.h"
#include "webrtc.h"

namespace kestrova {

Reply Signaling(App& app, const HttpRequest& request) {
  logLine("API: Received signaling event");
  std::string offer = request.formValue("sdp");
  if (offer.empty()) {
    SignalingData data;
    if (auto decoded = decodeSignalingBody(request, data); !decoded) {
      logf("Error parsing signaling data: {}", decoded.error());
      return jsonReply(400, toJson(ErrorResponse{decoded.error()}));
    }
    offer = std::move(data.Sdp);
  }
  if (offer.empty()) return jsonReply(400, toJson(ErrorResponse{"sdp is required"}));

  auto answer = StartWebRTC(app.config(), offer);
  if (!answer) {
    logf("WebRTC start error: {}", answer.error());
    return jsonReply(500, toJson(ErrorResponse{answer.error()}));
  }
  std::string body;
  appendJsonString(body, *answer);
  return jsonReply(200, std::move(body));
}

}  // namespace kestrova
