/*
 * Holds request bodies in a growable buffer and parses form text and media types. RequestBody
 * starts on the heap and moves to its own memory mapping once it needs 1 MiB; mapped_ records
 * which of the two owns data_, so growth, release and hand-over must keep it in step with the
 * pointer. parseUrlEncoded yields the kind of field lists that formValue searches.
 */
#include "http/http.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/result.h"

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
      // Both digits must be present: "%4" fails here, while "%2B" passes and gives 2 * 16 + 11 =
      // 43, a plus sign.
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

// Bodies from this size on live in pages of their own, which the kernel
// remaps as they grow (mremap) instead of copying: a body grows on the polling
// thread that also answers /health, and a 45 MB body grown by copies, half
// again each time, was copied about twice over into freshly faulted pages
// there. Reserving the declared size at the first byte would copy nothing, but
// would reserve it for every slow sender, which the body budget exists to
// prevent.
constexpr std::size_t kMappedBodyBytes = 1u << 20;

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
std::size_t pageRounded(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

// Grows the buffer and never shrinks it. On failure it returns false with the old buffer and its
// contents intact.
bool RequestBody::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  if (capacity < kMappedBodyBytes) {
    // The buffer cannot be mapped here: a mapping holds at least 1 MiB, and a smaller request
    // would have returned above.
    void* grown = std::realloc(data_, capacity);
    if (!grown) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }
  capacity = pageRounded(capacity);
  void* grown =
      mapped_ ? mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
              : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (grown == MAP_FAILED) return false;
  if (!mapped_) {
    // The one copy made when a body leaves the heap; later growth goes through mremap.
    if (size_ > 0) std::memcpy(grown, data_, size_);
    std::free(data_);
    mapped_ = true;
  }
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

void RequestBody::append(const char* bytes, std::size_t count) {
  if (count == 0) return;
  // Grows by at least half, so many small appends do not each reallocate: a full 1000-byte buffer
  // given one more byte becomes 1500. The bytes must not lie in this body, as growing may move it.
  if (size_ + count > capacity_ && !reserve(std::max(size_ + count, capacity_ + capacity_ / 2)))
    throw std::bad_alloc();
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

void RequestBody::release() {
  if (mapped_) {
    // capacity_ is the page-rounded length that was mapped, so the whole mapping goes.
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
}

void RequestBody::assign(std::string_view text) {
  release();
  append(text.data(), text.size());
}

// Takes over the buffer and leaves the other body empty. This body must hold nothing beforehand,
// because its pointer is overwritten without being freed.
void RequestBody::take(RequestBody& other) {
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  mapped_ = std::exchange(other.mapped_, false);
}

// Looks in the query, then the two form bodies. Only the first field of the name counts in each,
// and an empty value passes the search on to the next source.
std::string HttpRequest::formValue(std::string_view name) const {
  for (const auto* source : {&query, &urlEncodedBody, &multipartBody}) {
    const FormField* field = firstNamed(*source, name);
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
    // Pairs that are empty or contain a semicolon are skipped, and below so are those with a bad
    // escape: "a=1&&b;c=2&d" gives a as "1" and d as empty.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t equals = pair.find('=');
    auto name = unescapeForm(pair.substr(0, equals));
    auto value = unescapeForm(equals == std::string_view::npos ? std::string_view{}
                                                               : pair.substr(equals + 1));
    if (name && value) fields.push_back({std::move(*name), std::move(*value)});
  }
  return fields;
}

// Cuts the type at the first space or semicolon, lowers ASCII letters and drops a structured
// prefix: "application/problem+json; charset=utf-8" becomes "application/json".
std::string mediaType(std::string_view contentType) {
  std::string type(contentType.substr(0, contentType.find_first_of(" ;")));
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c += 32;
  }
  std::size_t slash = type.find('/'), plus = type.rfind('+');
  if (slash != std::string::npos && plus != std::string::npos && plus > slash) {
    type = type.substr(0, slash + 1) + type.substr(plus + 1);
  }
  return type;
}

}  // namespace kestrova
