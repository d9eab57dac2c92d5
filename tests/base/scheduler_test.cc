// The program's timers: the hand-moved scheduler of tests and benchmarks,
// and the threaded one of the running program.
#include "base/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wake_signal.h"

namespace zelvo {
namespace {

using ::testing::ElementsAre;

TEST(ManualScheduler, TimersRunAtTheirOwnTimeInOrderAndCancelled) {
  ManualScheduler s;
  const int64_t start = s.clock().Now().count();
  std::vector<std::string> ran;
  s.After(std::chrono::milliseconds(300), [&] { ran.push_back("300@" + std::to_string(s.clock().Now().count() - start)); });
  auto dropped = s.After(std::chrono::milliseconds(200), [&] { ran.push_back("dropped"); });
  s.After(std::chrono::milliseconds(100), [&] {
    ran.push_back("100@" + std::to_string(s.clock().Now().count() - start));
    // A timer armed by a timer runs within the same advance when due.
    s.After(std::chrono::milliseconds(50), [&] { ran.push_back("150@" + std::to_string(s.clock().Now().count() - start)); });
  });
  EXPECT_TRUE(s.Cancel(dropped));
  EXPECT_FALSE(s.Cancel(dropped));
  s.Advance(std::chrono::milliseconds(299));
  EXPECT_THAT(ran, ElementsAre("100@100", "150@150"));
  s.Advance(std::chrono::milliseconds(1));
  EXPECT_THAT(ran, ElementsAre("100@100", "150@150", "300@300"));
  EXPECT_EQ(s.Pending(), 0u);
  EXPECT_EQ(s.clock().Now().count() - start, 300);
}

TEST(ManualScheduler, ThreadsAdvancingAtOnceNeverMoveTheClockBack) {
  ManualScheduler s;
  std::atomic<bool> went_back{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5'000; ++i) {
        const int64_t before = s.clock().Now().count();
        s.Advance(std::chrono::milliseconds(1));
        if (s.clock().Now().count() <= before) went_back = true;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(went_back.load());
}

TEST(ThreadScheduler, RunsDueTimersOnItsThreadAndSkipsCancelledOnes) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ran;
  ThreadScheduler s;  // stops before what its timers touch goes
  auto note = [&](int n) {
    std::lock_guard lock(mu);
    ran.push_back(n);
    cv.notify_all();
  };
  // Far enough apart that a starved thread arming them cannot swap their turns.
  s.After(std::chrono::milliseconds(300), [&] { note(3); });
  // Far enough off that it cannot have run before it is cancelled.
  auto dropped = s.After(std::chrono::seconds(5), [&] { note(2); });
  s.After(std::chrono::milliseconds(10), [&] { note(1); });
  EXPECT_TRUE(s.Cancel(dropped));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ran.size() >= 2; }));
  EXPECT_THAT(ran, ElementsAre(1, 3));
}

TEST(ThreadScheduler, FiresInTimeOrderUnlessCancelledEvenWhenCancelledTwice) {
  std::mutex mu;
  std::vector<int> fired;
  Gate last;
  // Declared last, so its thread has stopped before what its timers touch goes.
  ThreadScheduler timers;
  auto note = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      fired.push_back(n);
      if (n == 3) last.Close();
    };
  };
  timers.After(std::chrono::milliseconds(300), note(3));
  // Far enough off that it cannot have run before it is cancelled.
  const Scheduler::TimerId dropped = timers.After(std::chrono::seconds(5), note(2));
  timers.After(std::chrono::milliseconds(0), note(1));
  EXPECT_TRUE(timers.Cancel(dropped));
  EXPECT_FALSE(timers.Cancel(dropped));  // harmless when repeated
  ASSERT_TRUE(last.WaitFor(std::stop_token(), std::chrono::seconds(10)));
  std::lock_guard lock(mu);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(ThreadScheduler, PendingTimersDieWithTheScheduler) {
  bool fired = false;
  {
    ThreadScheduler timers;
    timers.After(std::chrono::hours(1), [&fired] { fired = true; });
  }
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace zelvo
