/*
 * The overrides append each call to one of three lists under a single mutex, so the code under
 * test may call them from its own threads. The readers return copies taken under that lock, which
 * stay valid while more calls arrive. A test normally triggers something, blocks in waitForEvents,
 * then inspects the copies.
 */
#pragma once
// A stand-in for the window host that records what was emitted, in order.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"

namespace kestrova::testing {

class RecordingHost : public HostContext {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emitEvent(std::string_view name, std::string payloadJson) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), std::move(payloadJson)});
    changed_.notify_all();
  }
  void openURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
  }
  void quit(std::chrono::milliseconds delay) override {
    std::lock_guard lock(mu_);
    quitDelays_.push_back(delay);
    changed_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::chrono::milliseconds> quitDelays() const {
    std::lock_guard lock(mu_);
    return quitDelays_;
  }
  // Empties the events only; opened URLs and quit delays are kept. A later waitForEvents counts
  // from zero again.
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // Waits until at least `n` events were recorded.
  bool waitForEvents(std::size_t n, int timeoutMs = 5000) {
    // The wait gives up the lock while it sleeps, which lets emitEvent in. It returns false if the
    // count is still short at the timeout.
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::vector<std::chrono::milliseconds> quitDelays_;
};

}  // namespace kestrova::testing
