// The worker pool grows on demand up to its maximum and queues what is beyond it.
#include "platform/dcerpc/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/event.h"

namespace {

TEST(WorkerPool, GrowsOnDemandToItsMaximumAndQueuesTheRest) {
  vex::rpc::WorkerPool pool(1, 3, std::chrono::minutes(10));
  EXPECT_EQ(pool.thread_count(), 1u);
  vex::Event release(true, false);
  vex::Event started[4] = {{false, false}, {false, false}, {false, false}, {false, false}};
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.Submit([&, i] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      started[i].Set();
      release.Wait(vex::Event::kInfinite);
      --running;
    }));
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(started[i].Wait(60000), 1);
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(started[3].Wait(0), 0);  // waits for a free thread
  release.Set();
  ASSERT_EQ(started[3].Wait(60000), 1);
  pool.Shutdown();
  EXPECT_EQ(most.load(), 3);
  EXPECT_FALSE(pool.Submit([] {}));
}

TEST(WorkerPool, IdleThreadsAboveTheMinimumEnd) {
  vex::rpc::WorkerPool pool(0, 4, std::chrono::milliseconds(0));
  vex::Event done(false, false);
  ASSERT_TRUE(pool.Submit([&] { done.Set(); }));
  ASSERT_EQ(done.Wait(60000), 1);
  // With no idle time the thread ends as soon as it has nothing to do.
  vex::Event never(true, false);
  for (int i = 0; i < 12000 && pool.thread_count() != 0; ++i) never.Wait(5);
  EXPECT_EQ(pool.thread_count(), 0u);
  // A later task makes a thread again.
  ASSERT_TRUE(pool.Submit([&] { done.Set(); }));
  EXPECT_EQ(done.Wait(60000), 1);
}

}  // namespace
