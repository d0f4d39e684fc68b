// Form values into the indicator record: the query string and a url-encoded
// body, as the server splits them (the input's first line is the query, the
// rest the body), and the Content-Type that decides what the body is.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/body_decoding.h"
#include "records/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  HttpRequest request;
  request.contentType = "application/x-www-form-urlencoded";
  request.query = parseUrlEncoded(input.substr(0, lineEnd));
  if (lineEnd != std::string_view::npos) {
    request.body = input.substr(lineEnd + 1);
    request.urlEncodedBody = parseUrlEncoded(request.body);
  }
  IndicatorData indicators;
  decodeFormValues(request, indicators);
  (void)toJson(indicators);
  (void)bodyForm(input);
  return 0;
}
