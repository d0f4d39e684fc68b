#pragma once
// Camera pictures that arrive in display events as JPEG data URLs are kept
// here, and the page is given a short address of the host's picture scheme
// for each instead. The event then crosses into the web process as a few
// hundred bytes rather than megabytes of script text; the picture follows as
// bytes when the page's tile asks for it, made as small as the tile is wide
// (pictures/scaling.h), off the window's thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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

class PictureStore {
 public:
  // `payload` of the event `eventName` with its camera pictures (image_1,
  // image_2 and image_3 of gate_in and gate_out) that are JPEG data URLs
  // replaced by addresses of pictures kept here. Anything else, and a data
  // URL that does not decode, is left as it was.
  std::string withAddresses(std::string_view eventName, std::string payload);
  // The picture kept under `number`, if it is still kept.
  std::shared_ptr<const std::string> find(std::uint64_t number) const;

 private:
  std::string keep(std::string jpeg);

  mutable std::mutex mu_;  // guards everything below
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> kept_;
  std::uint64_t nextNumber_ = 1;
};

}  // namespace kestrova
