#pragma once
// One HTTP exchange as the handlers see it: what the server has read from the
// request, and the reply a handler writes.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

struct FormField {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string contentType;  // the header as sent; empty when missing
  std::string body;
  // Form sources, each in request order with escapes decoded. The server
  // fills the two body sources only for routes that read form values.
  std::vector<FormField> query;
  std::vector<FormField> urlEncodedBody;
  std::vector<FormField> multipartBody;  // plain fields; file parts are left out

  // The first non-empty of: the query's first field `name`, the url-encoded
  // body's, the multipart body's; empty when none has one.
  std::string formValue(std::string_view name) const;
};

struct Reply {
  unsigned status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // any others, in order
};

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

Reply jsonReply(unsigned status, std::string body);

// The fields of an application/x-www-form-urlencoded text (also a query
// string): "+" is a blank, %XX an escaped byte; a pair with a bad escape or a
// semicolon is dropped.
std::vector<FormField> parseUrlEncoded(std::string_view text);

// The media type of a Content-Type header: lower case, parameters dropped, and
// a "+suffix" subtype taken as the suffix ("application/problem+json" is
// "application/json").
std::string mediaType(std::string_view contentType);

}  // namespace kestrova
