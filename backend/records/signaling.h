#pragma once
// The signalling record: a viewer's offer, as base64 text of its SDP.
#include <string>

namespace kestrova {

struct SignalingData {
  std::string Sdp;
  std::string Type;
  bool Status = false;
  std::string Message;
};

}  // namespace kestrova
