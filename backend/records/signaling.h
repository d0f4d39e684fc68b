#pragma once
// The signalling record: a viewer's offer, as base64 text of its SDP.
#include <string>
#include <string_view>

#include "result.h"

namespace kestrova {

struct SignalingData {
  std::string Sdp;      // "sdp"
  std::string Type;     // "type"
  bool Status = false;  // "status", left out when false
  std::string Message;  // "message", left out when empty
};

std::string toJson(const SignalingData&);
Result<bool> decodeJson(std::string_view body, SignalingData& record, std::size_t spare = 0);

}  // namespace kestrova
