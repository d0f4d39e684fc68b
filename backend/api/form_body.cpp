/*
 * Turns a body that has been read in full into form fields, choosing the parser by content type;
 * other types leave the fields untouched.
 */
#include "api/form_body.h"

#include <vector>

#include "http/body_decoding.h"

namespace kestrova {
namespace {

MHD_Result onMultipartField(void* cls, MHD_ValueKind, const char* key, const char* filename,
                            const char*, const char*, const char* data, uint64_t offset,
                            size_t size) {
  auto* fields = static_cast<std::vector<FormField>*>(cls);
  if (filename) return MHD_YES;  // file parts are not form values
  // The parser may hand over one value in several pieces. Offset 0 starts a new field, so two
  // neighbouring fields of the same name stay apart; later pieces are appended to the last one.
  if (offset == 0 || fields->empty() || fields->back().name != key) {
    fields->push_back({key, {}});
  }
  fields->back().value.append(data, size);
  return MHD_YES;
}

}  // namespace

void readFormBody(MHD_Connection* connection, HttpRequest& request) {
  switch (bodyForm(request.contentType)) {
    case BodyForm::UrlEncoded:
      request.urlEncodedBody = parseUrlEncoded(request.body);
      break;
    case BodyForm::Multipart:
      // If no parser can be created, the multipart fields simply stay empty.
      if (MHD_PostProcessor* parser = MHD_create_post_processor(
              connection, 64 * 1024, onMultipartField, &request.multipartBody)) {
        MHD_post_process(parser, request.body.data(), request.body.size());
        MHD_destroy_post_processor(parser);
      }
      break;
    default:
      break;
  }
}

}  // namespace kestrova
