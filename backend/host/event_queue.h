#pragma once
// Display events on their way to the page: emitted from any thread, handed to
// the page on the window's thread, held while no page is listening.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

struct PageEvent {
  std::string name;
  std::string payload;  // the record's JSON form
  std::uint64_t seq = 0;
};

// Events emitted before the page has subscribed are held, in order, up to this
// many and this many payload bytes; past either the oldest are dropped (the
// newest screen, status and configuration are what the page needs).
inline constexpr std::size_t kHeldEventLimit = 256;
inline constexpr std::size_t kHeldBytesLimit = 64 * 1024 * 1024;

class PageEventQueue {
 public:
  // Adds an event. True when the caller should schedule a delivery: a page is
  // listening and no delivery is scheduled yet.
  bool push(std::string_view name, std::string payload);
  // The events for the page now, oldest first; none while no page listens.
  std::deque<PageEvent> take();

  // A page load began: hold events until that page subscribes.
  void holdForLoad();
  // The page subscribed: events flow again (take() them).
  void release();
  // The page's web process ended: what waited was for a page that is gone.
  // Hold the last configuration, status and screen, in the order they were
  // emitted, for the next page.
  void holdLastForNewPage();

 private:
  std::mutex mu_;  // guards everything below
  std::deque<PageEvent> waiting_;
  std::size_t waitingBytes_ = 0;
  bool pageListening_ = false;
  bool deliveryScheduled_ = false;
  std::uint64_t nextSeq_ = 1;
  std::optional<PageEvent> lastScreen_, lastConfig_, lastIndicator_;
  std::size_t droppedWhileHeld_ = 0;
};

}  // namespace kestrova
