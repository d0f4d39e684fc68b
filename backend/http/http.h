#pragma once
// One HTTP exchange as the handlers see it: what the server has read from the
// request, and the reply a handler writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// The largest request body the server takes; a larger one is answered 413.
inline constexpr std::uint64_t kMaxBodyBytes = 50ull * 1024 * 1024;

struct FormField {
  std::string name;
  std::string value;
};

// A request body as it arrives: grown in place without copying what it holds
// (a large one lives in pages of its own, which the kernel remaps as it
// grows), so the thread receiving it never copies megabytes, with room after
// its end for the JSON parser.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::string_view text) { assign(text); }  // NOLINT: a body from a text
  RequestBody(const RequestBody& other) { assign(other); }
  RequestBody(RequestBody&& other) noexcept { take(other); }
  RequestBody& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  RequestBody& operator=(const RequestBody& other) {
    if (this != &other) assign(other);
    return *this;
  }
  RequestBody& operator=(RequestBody&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~RequestBody() { release(); }

  const char* data() const { return data_ ? data_ : ""; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  operator std::string_view() const { return {data(), size_}; }  // NOLINT

  // Room for `capacity` bytes in all; false, with the bytes kept, when the
  // memory cannot be had.
  bool reserve(std::size_t capacity);
  // Appends within the reserved room, or grows it (throws std::bad_alloc).
  void append(const char* bytes, std::size_t count);
  // Gives the memory back; the body is empty again.
  void release();

 private:
  void assign(std::string_view text);
  void take(RequestBody& other);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

struct HttpRequest {
  std::string contentType;    // the header as sent; empty when missing
  std::string host;           // the Host header as sent; empty when missing
  bool forOperators = false;  // came in on the operator port, not the controller's
  RequestBody body;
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
