// The shared handle: copies count, the last release deletes the object exactly once,
// also when two threads release their copies at the same moment.
#include "mailstore/mail_store_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "exchange/mail_store_exchange.h"

namespace {

std::atomic<int> g_deleted{0};

class CountedStore : public exchange::MailStoreExchange {
 public:
  CountedStore() : exchange::MailStoreExchange(mailstore::MailStoreEnvironment{}) {}
  ~CountedStore() override { ++g_deleted; }
};

TEST(MailStoreHandle, CopiesShareOneObjectThatTheLastReleaseDeletes) {
  g_deleted = 0;
  mailstore::MailStoreHandle empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(mailstore::MailStoreHandle(nullptr).IsEmpty());
  {
    mailstore::MailStoreHandle first(std::make_unique<CountedStore>());
    ASSERT_FALSE(first.IsEmpty());
    mailstore::MailStoreHandle second = first;
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(first.use_count(), 2);
    first.Release();
    first.Release();  // a released handle is empty; releasing again does nothing
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_EQ(g_deleted.load(), 0);
    EXPECT_EQ(second.use_count(), 1);
  }
  EXPECT_EQ(g_deleted.load(), 1);
}

TEST(MailStoreHandle, TwoThreadsReleasingAtOnceDeleteTheObjectExactlyOnce) {
  g_deleted = 0;
  constexpr int kRounds = 500;
  for (int round = 0; round < kRounds; ++round) {
    mailstore::MailStoreHandle one(std::make_unique<CountedStore>());
    mailstore::MailStoreHandle two = one;
    std::atomic<int> ready{0};
    auto release = [&ready](mailstore::MailStoreHandle handle) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      handle.Release();
    };
    std::thread a(release, std::move(one));
    std::thread b(release, std::move(two));
    a.join();
    b.join();
    ASSERT_EQ(g_deleted.load(), round + 1);
  }
}

}  // namespace
