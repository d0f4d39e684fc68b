#include "api/worker_pool.h"

#include <system_error>

namespace kestrova {

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

Status WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) return Error{"the server is stopping"};
  if (jobs_.size() >= maxWaiting_) {
    return Error{"busy: " + std::to_string(jobs_.size()) +
                 " requests are already waiting for a worker; retry shortly"};
  }
  // Threads just started are not idle yet: one more may start than needed,
  // never more than the pool's size.
  if (jobs_.size() >= idle_ && threads_.size() < maxThreads_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error& error) {
      // The threads already running take the job; with none it cannot run.
      if (threads_.empty())
        return Error{std::string("cannot start a worker thread: ") + error.what()};
    }
  }
  jobs_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
  return {};
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void WorkerPool::run() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace kestrova
