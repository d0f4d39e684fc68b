// A viewer's signalling request as the display reads it: the first byte picks
// the Content-Type, the rest is the body (a url-encoded body is split at its
// first line into query and body). The offer is taken as the handler takes it,
// decoded from Base64 and read as a session description. With the first
// byte's high bit set, the rest is read as a session description directly, so
// that the fuzzer need not find its way through Base64 to reach it.
#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base64/base64.h"
#include "http/body_decoding.h"
#include "webrtc/sdp.h"

namespace {

constexpr const char* kContentTypes[] = {
    "application/json",
    "application/x-www-form-urlencoded",
    "application/json; charset=utf-8",
    "text/plain",
    "",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gst_init(nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova;
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80) {
    (void)readOffer(std::string(rest));
    return 0;
  }
  HttpRequest request;
  request.contentType = kContentTypes[data[0] % std::size(kContentTypes)];
  if (bodyForm(request.contentType) == BodyForm::UrlEncoded) {
    const std::size_t lineEnd = rest.find('\n');
    request.query = parseUrlEncoded(rest.substr(0, lineEnd));
    rest = lineEnd == std::string_view::npos ? std::string_view{} : rest.substr(lineEnd + 1);
    request.urlEncodedBody = parseUrlEncoded(rest);
  }
  request.body = rest;

  std::string offer = request.formValue("sdp");
  if (offer.empty()) {
    SignalingData signaling;
    if (!decodeSignalingBody(request, signaling)) return 0;
    offer = std::move(signaling.Sdp);
  }
  auto sdp = decodeBase64(offer);
  if (!sdp) return 0;
  (void)readOffer(*sdp);
  return 0;
}
