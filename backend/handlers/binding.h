#pragma once
// Request bodies into records, chosen by the Content-Type.
#include "http.h"
#include "json.h"
#include "signaling.h"

namespace kestrova {

enum class BodyForm { Json, UrlEncoded, Multipart, OtherKnown, Unsupported };

BodyForm bodyForm(std::string_view contentType);

// JSON is the documented form. The other types the server knows (XML, CBOR,
// MessagePack, forms) are refused with a clear text for the display records;
// a missing or unknown type is "Unprocessable Entity".
// Why a body that is not JSON was not decoded.
Error nonJsonBodyError(const HttpRequest& request);

template <typename Record>
Result<bool> decodeBody(const HttpRequest& request, Record& record) {
  if (bodyForm(request.contentType) == BodyForm::Json) {
    return decodeJson(request.body, record, request.body.capacity() - request.body.size());
  }
  return nonJsonBodyError(request);
}

// The signalling record is also read from form bodies (its "sdp" and "type").
Result<bool> decodeSignalingBody(const HttpRequest& request, SignalingData& record);

}  // namespace kestrova
