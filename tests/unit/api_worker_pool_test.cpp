// The server's worker pool: jobs beyond the running threads wait in a
// bounded queue; beyond it a job is refused with a reason (the server's 503)
// while the jobs already taken still run.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "api/worker_pool.h"

namespace kestrova {
namespace {

TEST(WorkerPool, RefusesBeyondItsQueueAndRunsWhatItTook) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstStarted;
  std::atomic<int> ran{0};

  {
    WorkerPool pool(1, 2);
    ASSERT_TRUE(pool.submit([&] {
      firstStarted.set_value();
      released.wait();
      ++ran;
    }));
    firstStarted.get_future().wait();  // the one thread is busy
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    ASSERT_TRUE(pool.submit([&] { ++ran; }));

    Status refused = pool.submit([&] { ++ran; });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("busy: 2 requests are already waiting"), std::string::npos)
        << refused.error();
    EXPECT_EQ(pool.threads(), 1u);

    release.set_value();
  }  // the pool runs what it queued before its threads end

  EXPECT_EQ(ran, 3);
}

TEST(WorkerPool, StartsThreadsOnlyAsWorkWaits) {
  WorkerPool pool(4, 16);
  EXPECT_EQ(pool.threads(), 0u);
  std::promise<void> done;
  ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
  done.get_future().wait();
  EXPECT_EQ(pool.threads(), 1u);
}

}  // namespace
}  // namespace kestrova
