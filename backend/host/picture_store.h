#pragma once
// Camera pictures that arrive in display events as JPEG data URLs are kept
// here, and the page is given a short address of the host's picture scheme
// for each instead. The event then crosses into the web process as a few
// hundred bytes rather than megabytes of script text; the picture follows as
// bytes when the page's tile asks for it, made as small as the tile is wide
// (pictures/scaling.h), off the window's thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova {

// "kestrova-picture://memory/<number>"; the page may add "?width=<pixels>".
inline constexpr std::string_view kKeptPicturePrefix = "kestrova-picture://memory/";

// The pictures of the last few screens: a screen shown and the next ones a
// burst may bring before the page asks for theirs. A screen replaced and
// later replayed (a new page after a crash) gets its pictures kept again.
inline constexpr std::size_t kKeptPictures = 12;

// One kept camera picture and the sizes it has been made at.
class KeptPicture {
 public:
  explicit KeptPicture(std::string jpeg) : jpeg_(std::move(jpeg)) {}
  const std::string& jpeg() const { return jpeg_; }
  // The picture made as small as `width` (pictures/scaling.h), or as it is
  // when it cannot be made smaller. Made once for each width: a caller that
  // asks while another thread makes it waits for that one.
  std::string at(int width);

 private:
  const std::string jpeg_;
  std::mutex mu_;  // guards sizes_
  std::map<int, std::shared_future<std::optional<std::string>>> sizes_;
};

class PictureStore {
 public:
  // `payload` of the event `eventName` with its camera pictures (image_1,
  // image_2 and image_3 of gate_in and gate_out) that are JPEG data URLs
  // replaced by addresses of pictures kept here. Anything else, and a data
  // URL that does not decode, is left as it was.
  std::string withAddresses(std::string_view eventName, std::string payload);
  // The picture kept under `number`, if it is still kept.
  std::shared_ptr<KeptPicture> find(std::uint64_t number) const;
  // The width the page's tiles last asked for: the next pictures are made
  // that small as soon as they are kept, while their event is still on its
  // way to the page.
  void noteTileWidth(int width) { tileWidth_ = width; }

 private:
  std::string keep(std::string jpeg);

  std::atomic<int> tileWidth_ = 0;
  mutable std::mutex mu_;  // guards everything below
  std::deque<std::pair<std::uint64_t, std::shared_ptr<KeptPicture>>> kept_;
  std::uint64_t nextNumber_ = 1;
};

}  // namespace kestrova
