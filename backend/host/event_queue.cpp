#include "event_queue.h"

#include <algorithm>
#include <utility>

#include "log.h"

namespace kestrova {

bool PageEventQueue::push(std::string_view name, std::string payload) {
  std::lock_guard lock(mu_);
  PageEvent event{std::string(name), std::move(payload), nextSeq_++};
  if (name == "config") {
    lastConfig_ = event;
  } else if (name == "indicator") {
    lastIndicator_ = event;
  } else {
    lastScreen_ = event;
  }
  waitingBytes_ += event.payload.size();
  waiting_.push_back(std::move(event));
  while (!pageListening_ && waiting_.size() > 1 &&
         (waiting_.size() > kHeldEventLimit || waitingBytes_ > kHeldBytesLimit)) {
    waitingBytes_ -= waiting_.front().payload.size();
    waiting_.pop_front();
    if (droppedWhileHeld_++ == 0)
      logLine("Window host: too many events held for the page, dropping the oldest");
  }
  if (!pageListening_ || deliveryScheduled_) return false;
  deliveryScheduled_ = true;
  return true;
}

std::deque<PageEvent> PageEventQueue::take() {
  std::lock_guard lock(mu_);
  deliveryScheduled_ = false;
  if (!pageListening_) return {};
  waitingBytes_ = 0;
  return std::exchange(waiting_, {});
}

void PageEventQueue::holdForLoad() {
  std::lock_guard lock(mu_);
  pageListening_ = false;
}

void PageEventQueue::release() {
  std::lock_guard lock(mu_);
  pageListening_ = true;
  if (droppedWhileHeld_ > 0)
    logf("Window host: {} events were dropped while the page was loading", droppedWhileHeld_);
  droppedWhileHeld_ = 0;
}

void PageEventQueue::holdLastForNewPage() {
  std::lock_guard lock(mu_);
  pageListening_ = false;
  waiting_.clear();
  waitingBytes_ = 0;
  for (const auto* last : {&lastConfig_, &lastIndicator_, &lastScreen_}) {
    if (!*last) continue;
    waiting_.push_back(**last);
    waitingBytes_ += waiting_.back().payload.size();
  }
  std::sort(waiting_.begin(), waiting_.end(),
            [](const PageEvent& a, const PageEvent& b) { return a.seq < b.seq; });
}

}  // namespace kestrova
