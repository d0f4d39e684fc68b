#include "webrtc.h"

namespace kestrova {

Result<std::string> StartWebRTC(const Config&, const std::string&) {
  return Error{"webrtc: not available yet"};
}

}  // namespace kestrova
