/*
 * Takes JPEG data URLs out of large gate events, keeps the decoded bytes in memory and puts short
 * numbered addresses in their place. withAddresses rebuilds the JSON and passes each decoded
 * picture to keep; find later turns the number back into a picture, whose at gives the bytes for a
 * width. The store's lock covers the numbered queue and each picture's own lock its sizes, and
 * scaling runs under neither.
 */
#include "host/picture_store.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <thread>

#include "base64/base64.h"
#include "pictures/scaling.h"
#include "records/json.h"

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 2> kCameraEvents = {"gate_in", "gate_out"};
constexpr std::array<std::string_view, 3> kCameraFields = {"image_1", "image_2", "image_3"};
constexpr std::string_view kJpegDataUrl = "data:image/jpeg;base64,";
// Below this a payload holds no camera picture worth keeping apart: small
// pictures cost the page little either way.
constexpr std::size_t kSmallestPayloadBytes = 16 * 1024;

bool isOneOf(std::string_view value, auto const& names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // Only the text's letter is lowered, so the prefix must be given in lower case.
           return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
         });
}

}  // namespace

std::string PictureStore::withAddresses(std::string_view eventName, std::string payload) {
  if (payload.size() < kSmallestPayloadBytes || !isOneOf(eventName, kCameraEvents)) return payload;
  simdjson::dom::parser parser;
  simdjson::dom::object fields;
  if (parser.parse(payload).get(fields)) return payload;

  std::string out;
  out.reserve(512);
  out += '{';
  bool replaced = false;
  for (const auto [key, value] : fields) {
    if (out.size() > 1) out += ',';
    appendJsonString(out, key);
    out += ':';
    std::string_view text;
    // A non-zero result means the value is not a string; it is copied through as compact JSON.
    if (value.get(text)) {
      out += simdjson::minify(value);
      continue;
    }
    if (isOneOf(key, kCameraFields) && startsWithIgnoringCase(text, kJpegDataUrl)) {
      // A data URL that does not decode falls through and is written back as the text it was.
      if (auto jpeg = decodeBase64(text.substr(kJpegDataUrl.size()))) {
        appendJsonString(out, keep(std::move(*jpeg)));
        replaced = true;
        continue;
      }
    }
    appendJsonString(out, text);
  }
  out += '}';
  return replaced ? out : payload;
}

std::string KeptPicture::at(int width) {
  if (width <= 0) return jpeg_;
  std::unique_lock lock(mu_);
  if (const auto made = sizes_.find(width); made != sizes_.end()) {
    // The shared future is copied under the lock, so the wait for another thread's scaling happens
    // without it.
    const auto size = made->second;
    lock.unlock();
    const auto& scaled = size.get();
    return scaled ? *scaled : jpeg_;
  }
  std::promise<std::optional<std::string>> making;
  // The future goes into the map before the scaling starts, so a second caller for this width
  // waits instead of scaling again.
  sizes_.emplace(width, making.get_future().share());
  lock.unlock();
  auto scaled = jpegScaledDownTo(jpeg_, width);
  std::string picture = scaled ? *scaled : jpeg_;
  making.set_value(std::move(scaled));
  return picture;
}

std::string PictureStore::keep(std::string jpeg) {
  auto picture = std::make_shared<KeptPicture>(std::move(jpeg));
  if (const int width = tileWidth_; width > 0) {
    // A few milliseconds of a core, beside the event's delivery and the
    // page's drawing of the new screen.
    std::thread([picture, width] { picture->at(width); }).detach();
  }
  const std::lock_guard lock(mu_);
  const std::uint64_t number = nextNumber_++;
  kept_.emplace_back(number, std::move(picture));
  if (kept_.size() > kKeptPictures) kept_.pop_front();
  return std::string(kKeptPicturePrefix) + std::to_string(number);
}

std::shared_ptr<KeptPicture> PictureStore::find(std::uint64_t number) const {
  const std::lock_guard lock(mu_);
  for (const auto& [kept, picture] : kept_) {
    if (kept == number) return picture;
  }
  return nullptr;
}

}  // namespace kestrova
