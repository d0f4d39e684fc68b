/*
 * Answers a WebRTC offer: the offer text is found in the request, handed to the streaming service,
 * and the service's answer or error becomes the reply.
 */
#include "handlers/handlers.h"
#include "http/body_decoding.h"
#include "log/log.h"
#include "webrtc/webrtc.h"

namespace kestrova {

Reply Signaling(const Services& services, const HttpRequest& request) {
  logLine("API: Received signaling event");
  std::string offer = request.formValue("sdp");
  // The form value comes first; the body is decoded only when that is missing or empty.
  if (offer.empty()) {
    SignalingData data;
    if (auto decoded = decodeSignalingBody(request, data); !decoded) {
      logf("Error parsing signaling data: {}", decoded.error());
      return jsonReply(400, toJson(ErrorResponse{decoded.error()}));
    }
    offer = std::move(data.Sdp);
  }
  // Still empty here means the body decoded well but carried no offer.
  if (offer.empty()) return jsonReply(400, toJson(ErrorResponse{"sdp is required"}));

  auto started = services.streaming.StartWebRTC(services.streamingSettings, offer);
  if (!started.answer) {
    logf("WebRTC start error: {}", started.answer.error());
    // A display at its viewer limit is busy, not broken.
    return jsonReply(started.busy ? 503 : 500, toJson(ErrorResponse{started.answer.error()}));
  }
  // The reply is one bare JSON string, not an object.
  std::string body;
  appendJsonString(body, *started.answer);
  return jsonReply(200, std::move(body));
}

}  // namespace kestrova
