/*
 * Checks two ways of running timers and, with a table, the lock rules. ManualScheduler runs
 * callbacks inside Advance, so its test can state exact times. ThreadScheduler runs them on a
 * thread of its own, so its test shares mu and cv with them and waits for the result.
 */
#include "desktop/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "desktop/lock_rules.h"

namespace zelvo::desktop {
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
  // The first Cancel already took the timer away, so a second one finds nothing.
  EXPECT_FALSE(s.Cancel(dropped));
  // While a callback runs, the clock reads that timer's due time: the first sees 100 rather than
  // 299, and the one it arms for 50 ms later comes due at 150, still within this call.
  s.Advance(std::chrono::milliseconds(299));
  EXPECT_THAT(ran, ElementsAre("100@100", "150@150"));
  s.Advance(std::chrono::milliseconds(1));
  EXPECT_THAT(ran, ElementsAre("100@100", "150@150", "300@300"));
  EXPECT_EQ(s.Pending(), 0u);
  EXPECT_EQ(s.clock().Now().count() - start, 300);
}

TEST(ThreadScheduler, RunsDueTimersOnItsThreadAndSkipsCancelledOnes) {
  ThreadScheduler s;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ran;
  auto note = [&](int n) {
    std::lock_guard lock(mu);
    ran.push_back(n);
    cv.notify_all();
  };
  s.After(std::chrono::milliseconds(30), [&] { note(3); });
  // Far enough off that it cannot have run before it is cancelled.
  auto dropped = s.After(std::chrono::seconds(5), [&] { note(2); });
  // Armed last but due before the 30 ms one, so it comes first.
  s.After(std::chrono::milliseconds(10), [&] { note(1); });
  EXPECT_TRUE(s.Cancel(dropped));
  std::unique_lock lock(mu);
  // Ends as soon as both notes are in; the 20 s only bound a slow machine. The predicate is tested
  // before waiting, so a notification sent earlier is not missed.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ran.size() >= 2; }));
  EXPECT_THAT(ran, ElementsAre(1, 3));
}

TEST(LockRules, HiddenTimeCountsOnlyWithATimedMode) {
  struct Case {
    int64_t mode;
    bool hidden;
    int64_t hiddenFor;  // seconds at the time asked
    bool due;
    int64_t leftMs;
    bool sessionLocks;
  };
  // Modes 0 and -1 are not due even after 4000 s hidden, yet -1 still locks with the session and 0
  // does not.
  const std::vector<Case> cases = {
      {0, true, 4000, false, 0, false},    {-1, true, 4000, false, 0, true},
      {60, false, 4000, false, 0, true},  {60, true, 59, false, 1000, true},
      {60, true, 60, true, 0, true},       {3600, true, 600, false, 3'000'000, true},
  };
  for (const auto& c : cases) {
    LockRules r;
    r.Mode = c.mode;
    if (c.hidden) r.Hidden(UnixMillis(1'000'000));
    r.Hidden(UnixMillis(1'500'000));  // a later call keeps the first time
    UnixMillis t(1'000'000 + c.hiddenFor * 1000);
    if (!c.hidden) {
      r.Shown();
      t = UnixMillis(1'500'000 + c.hiddenFor * 1000);
    }
    EXPECT_EQ(r.Due(t), c.due) << c.mode << "/" << c.hiddenFor;
    EXPECT_EQ(r.Left(t).count(), c.leftMs) << c.mode << "/" << c.hiddenFor;
    EXPECT_EQ(r.Session(true), c.sessionLocks) << c.mode;
    EXPECT_FALSE(r.Session(false));
  }
}

}  // namespace
}  // namespace zelvo::desktop
