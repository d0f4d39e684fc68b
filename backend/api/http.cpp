/*
 * Decodes url-encoded text into fields, looks up a form value across the three sources of a
 * request, and reduces content types to a plain media type. Malformed pairs are dropped without an
 * error reaching the caller.
 */
#include "http.h"

#include "result.h"

namespace kestrova {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> unescapeForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" is truncated, while "%41" just fits, its last
      // index being 2 of size 3.
      if (i + 2 >= text.size()) return Error{"truncated escape"};
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return Error{"bad escape"};
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

const FormField* firstNamed(const std::vector<FormField>& fields, std::string_view name) {
  for (const FormField& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

}  // namespace

std::string HttpRequest::formValue(std::string_view name) const {
  for (const auto* source : {&query, &urlEncodedBody, &multipartBody}) {
    const FormField* field = firstNamed(*source, name);
    // Only the first field of that name counts in each source: with the query "a=&a=5" the search
    // moves on to the bodies and does not find the 5.
    if (field && !field->value.empty()) return field->value;
  }
  return {};
}

Reply jsonReply(unsigned status, std::string body) { return {status, kJsonType, std::move(body)}; }

std::vector<FormField> parseUrlEncoded(std::string_view text) {
  std::vector<FormField> fields;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t equals = pair.find('=');
    // Unescaped only after the splitting, so that an escaped "%26" or "%3D" stays part of the name
    // or value.
    auto name = unescapeForm(pair.substr(0, equals));
    auto value = unescapeForm(equals == std::string_view::npos ? std::string_view{}
                                                               : pair.substr(equals + 1));
    if (name && value) fields.push_back({std::move(*name), std::move(*value)});
  }
  return fields;
}

std::string mediaType(std::string_view contentType) {
  std::string type(contentType.substr(0, contentType.find_first_of(" ;")));
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c += 32;
  }
  std::size_t slash = type.find('/'), plus = type.rfind('+');
  // The plus must come after the slash to mark a suffix: "image/svg+xml" becomes "image/xml".
  if (slash != std::string::npos && plus != std::string::npos && plus > slash) {
    type = type.substr(0, slash + 1) + type.substr(plus + 1);
  }
  return type;
}

}  // namespace kestrova
