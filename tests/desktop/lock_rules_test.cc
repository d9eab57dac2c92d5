/*
 * Checks, for a table of lock modes and hidden times, whether the lock is due, how much time is
 * left and whether the session locks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "desktop/lock_rules.h"

namespace zelvo::desktop {
namespace {

TEST(LockRules, HiddenTimeCountsOnlyWithATimedMode) {
  struct Case {
    int64_t mode;
    bool hidden;
    int64_t hiddenFor;  // seconds at the time asked
    bool due;
    int64_t leftMs;
    bool sessionLocks;
  };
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
    // With mode 3600 and 600 s hidden, t is 1,600,000 ms and 3,600,000 - 600,000 leaves 3,000,000;
    // counted from the second Hidden call it would be 3,500,000.
    UnixMillis t(1'000'000 + c.hiddenFor * 1000);
    if (!c.hidden) {
      // Shown ends the hidden stretch, so 4000 s later a 60 s mode is not due.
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
