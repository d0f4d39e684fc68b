/*
 * Sorts request bodies by Content-Type and reads the signalling record from either a form or JSON.
 * bodyForm makes the choice, and decodeSignalingBody takes form fields itself and leaves the rest
 * to decodeBody, which refuses what is not JSON through nonJsonBodyError.
 */
#include "http/body_decoding.h"

namespace kestrova {
namespace {

// Takes the first field of that name even when its value is empty; a missing field also gives an
// empty text.
std::string firstValue(const std::vector<FormField>& fields, std::string_view name) {
  for (const FormField& field : fields) {
    if (field.name == name) return field.value;
  }
  return {};
}

}  // namespace

BodyForm bodyForm(std::string_view contentType) {
  // Parameters and letter case are already gone here, so "Application/JSON; charset=utf-8"
  // compares as "application/json".
  std::string type = mediaType(contentType);
  if (type == "application/json") return BodyForm::Json;
  if (type == "application/x-www-form-urlencoded") return BodyForm::UrlEncoded;
  if (type == "multipart/form-data") return BodyForm::Multipart;
  if (type == "text/xml" || type == "application/xml" || type == "application/cbor" ||
      type == "application/vnd.msgpack") {
    return BodyForm::OtherKnown;
  }
  return BodyForm::Unsupported;
}

Error nonJsonBodyError(const HttpRequest& request) {
  if (bodyForm(request.contentType) == BodyForm::Unsupported) return Error{"Unprocessable Entity"};
  return Error{"unsupported body type " + mediaType(request.contentType) +
               ": send application/json"};
}

Status decodeSignalingBody(const HttpRequest& request, SignalingData& record) {
  BodyForm form = bodyForm(request.contentType);
  if (form == BodyForm::UrlEncoded || form == BodyForm::Multipart) {
    const auto& fields =
        form == BodyForm::UrlEncoded ? request.urlEncodedBody : request.multipartBody;
    record.Sdp = firstValue(fields, "sdp");
    record.Type = firstValue(fields, "type");
    return {};
  }
  return decodeBody(request, record);
}

}  // namespace kestrova
