#pragma once
// Display events on their way to the page: emitted from any thread, handed to
// the page on the window's thread one batch at a time, held while no page is
// listening, and bounded when the page falls behind.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/program_metrics.h"

namespace kestrova {

struct PageEvent {
  std::string name;
  std::string payload;  // the record's JSON form
  std::uint64_t seq = 0;
};

// Past this many events or payload bytes waiting for the page (while it loads,
// or while it is still busy with the previous batch), the waiting events are
// thinned out: an event supersedes the older ones of its kind. All screens
// are one kind, since only the last one is ever visible; the configuration
// and the status lamps are a kind each. A healthy page takes bursts of a
// thousand small events whole.
inline constexpr std::size_t kBacklogEventLimit = 2048;
inline constexpr std::size_t kBacklogBytesLimit = 16u << 20;

class PageEventQueue {
 public:
  struct Batch {
    std::deque<PageEvent> events;
    // Events superseded since the last batch handed over.
    std::size_t superseded = 0;
  };
  struct Counters {
    std::uint64_t emitted = 0;
    std::uint64_t superseded = 0;
  };

  // Events superseded are also counted in `metrics`.
  explicit PageEventQueue(ProgramMetrics& metrics) : metrics_(metrics) {}

  // Adds an event. True when the caller should schedule a delivery: a page is
  // listening, it is not busy with a batch, and no delivery is scheduled yet.
  bool push(std::string_view name, std::string payload);
  // The events for the page now, oldest first. None while no page listens or
  // while the page is busy with the previous batch.
  Batch take();
  // The page has run the last batch it was given.
  void batchDone();

  // A page load began: hold events until that page subscribes.
  void holdForLoad();
  // The page subscribed: events flow again (take() them).
  void release();
  // The page's web process ended: what waited was for a page that is gone.
  // Hold the last configuration, status and screen, in the order they were
  // emitted, for the next page.
  void holdLastForNewPage();

  Counters counters() const;

 private:
  void supersedeOlderOfEachKind();

  ProgramMetrics& metrics_;
  mutable std::mutex mu_;  // guards everything below
  std::deque<PageEvent> waiting_;
  std::size_t waitingBytes_ = 0;
  bool pageListening_ = false;
  bool batchInPage_ = false;
  bool deliveryScheduled_ = false;
  std::uint64_t nextSeq_ = 1;
  std::optional<PageEvent> lastScreen_, lastConfig_, lastIndicator_;
  std::size_t supersededSinceBatch_ = 0;
  std::uint64_t supersededTotal_ = 0;
};

}  // namespace kestrova
