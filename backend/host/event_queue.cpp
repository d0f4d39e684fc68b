/*
 * Numbers events as they are pushed, holds them in one deque and hands that deque over whole as a
 * batch, all under one mutex. A true result from push() obliges the caller to get take() run,
 * which clears the scheduled flag; batchDone() then lets the next batch out. The newest event of
 * each kind is also kept apart, so a replacement page can be given the current state.
 */
#include "host/event_queue.h"

#include <algorithm>
#include <utility>

#include "metrics/program_metrics.h"

namespace kestrova {
namespace {

std::string_view kindOf(std::string_view name) {
  return name == "config" || name == "indicator" ? name : "screen";
}

}  // namespace

bool PageEventQueue::push(std::string_view name, std::string payload) {
  std::lock_guard lock(mu_);
  PageEvent event{std::string(name), std::move(payload), nextSeq_++};
  const auto kind = kindOf(name);
  auto& last = kind == "config" ? lastConfig_ : kind == "indicator" ? lastIndicator_ : lastScreen_;
  // Copied before the event is moved into the queue, so it outlives delivery and thinning.
  last = event;
  waitingBytes_ += event.payload.size();
  waiting_.push_back(std::move(event));
  if (waiting_.size() > kBacklogEventLimit || waitingBytes_ > kBacklogBytesLimit)
    supersedeOlderOfEachKind();
  if (!pageListening_ || batchInPage_ || deliveryScheduled_) return false;
  deliveryScheduled_ = true;
  return true;
}

// Keeps the newest event of each kind, in emission order.
void PageEventQueue::supersedeOlderOfEachKind() {
  std::deque<PageEvent> kept;
  std::size_t keptBytes = 0;
  // Going from newest to oldest, the first event met of a kind is the one to keep, and push_front
  // restores emission order. With 2049 waiting and all three kinds among them, 3 stay and 2046 are
  // counted.
  for (auto event = waiting_.rbegin(); event != waiting_.rend(); ++event) {
    const auto kind = kindOf(event->name);
    const bool newer = std::none_of(kept.begin(), kept.end(),
                                    [&](const PageEvent& k) { return kindOf(k.name) == kind; });
    if (!newer) continue;
    keptBytes += event->payload.size();
    kept.push_front(std::move(*event));
  }
  const std::size_t superseded = waiting_.size() - kept.size();
  supersededSinceBatch_ += superseded;
  supersededTotal_ += superseded;
  metrics_.eventsSuperseded += superseded;
  waiting_ = std::move(kept);
  waitingBytes_ = keptBytes;
}

PageEventQueue::Batch PageEventQueue::take() {
  std::lock_guard lock(mu_);
  // Cleared even when nothing is handed over, or push() would never ask for a delivery again.
  deliveryScheduled_ = false;
  if (!pageListening_ || batchInPage_ || waiting_.empty()) return {};
  batchInPage_ = true;
  waitingBytes_ = 0;
  return {std::exchange(waiting_, {}), std::exchange(supersededSinceBatch_, 0)};
}

void PageEventQueue::batchDone() {
  std::lock_guard lock(mu_);
  batchInPage_ = false;
}

void PageEventQueue::holdForLoad() {
  std::lock_guard lock(mu_);
  pageListening_ = false;
  // Left set, this would keep take() empty for the new page until some batchDone() came.
  batchInPage_ = false;
}

void PageEventQueue::release() {
  std::lock_guard lock(mu_);
  pageListening_ = true;
}

void PageEventQueue::holdLastForNewPage() {
  std::lock_guard lock(mu_);
  pageListening_ = false;
  batchInPage_ = false;
  waiting_.clear();
  waitingBytes_ = 0;
  // Copies, including events already delivered; the sort below puts screen 4 ahead of
  // configuration 9.
  for (const auto* last : {&lastConfig_, &lastIndicator_, &lastScreen_}) {
    if (!*last) continue;
    waiting_.push_back(**last);
    waitingBytes_ += waiting_.back().payload.size();
  }
  std::sort(waiting_.begin(), waiting_.end(),
            [](const PageEvent& a, const PageEvent& b) { return a.seq < b.seq; });
}

PageEventQueue::Counters PageEventQueue::counters() const {
  std::lock_guard lock(mu_);
  return {nextSeq_ - 1, supersededTotal_};
}

}  // namespace kestrova
