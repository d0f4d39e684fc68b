#pragma once
// A fixed-size pool of worker threads with a bounded queue: the server runs
// every handler here, never on its polling threads, so that no request can
// hold up the bytes of the others, and the number of threads stays bounded
// whatever arrives.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace kestrova {

class WorkerPool {
 public:
  // At most `maxThreads` threads, started as work arrives, and at most
  // `maxWaiting` jobs waiting for one.
  WorkerPool(std::size_t maxThreads, std::size_t maxWaiting)
      : maxThreads_(maxThreads), maxWaiting_(maxWaiting) {}
  ~WorkerPool();  // runs the jobs already queued, then joins the threads

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`, which must not throw. Refused, with the reason, when the
  // queue is full or no thread runs and none can be started.
  Status submit(std::function<void()> job);

  std::size_t threads() const;

 private:
  void run();

  const std::size_t maxThreads_;
  const std::size_t maxWaiting_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kestrova
