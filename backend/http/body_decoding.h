#pragma once
// Request bodies and form values into records, chosen by the Content-Type.
#include "http/http.h"
#include "records/fields.h"
#include "records/json.h"
#include "records/signaling.h"

namespace kestrova {

enum class BodyForm { Json, UrlEncoded, Multipart, OtherKnown, Unsupported };

BodyForm bodyForm(std::string_view contentType);

// JSON is the documented form. The other types the server knows (XML, CBOR,
// MessagePack, forms) are refused with a clear text for the display records;
// a missing or unknown type is "Unprocessable Entity".
// Why a body that is not JSON was not decoded.
Error nonJsonBodyError(const HttpRequest& request);

template <typename Record>
Status decodeBody(const HttpRequest& request, Record& record) {
  if (bodyForm(request.contentType) == BodyForm::Json) {
    return decodeJson(request.body, record, request.body.capacity() - request.body.size());
  }
  return nonJsonBodyError(request);
}

// Fills a record of flags and texts from form values (query first, then the
// body's fields): a flag is set by the text "true", a text is taken as sent.
template <typename Record>
void decodeFormValues(const HttpRequest& request, Record& record) {
  forEachField<Record>([&](const auto& field) {
    auto& member = record.*field.member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, bool>) {
      member = request.formValue(field.key) == "true";
    } else {
      member = request.formValue(field.key);
    }
  });
}

// The signalling record is also read from form bodies (its "sdp" and "type").
Status decodeSignalingBody(const HttpRequest& request, SignalingData& record);

}  // namespace kestrova
