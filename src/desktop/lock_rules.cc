/*
 * Counts how long the window has been hidden, in milliseconds, against a mode given in seconds.
 */
#include "desktop/lock_rules.h"

#include <algorithm>

namespace zelvo::desktop {

void LockRules::Hidden(UnixMillis t) {
  // A repeated call must not move the start, or the lock would keep being put off.
  if (hidden) return;
  hidden = true;
  at = t;
}

bool LockRules::Due(UnixMillis t) const {
  return Mode > 0 && hidden && t.count() - at.count() >= Mode * 1000;
}

std::chrono::milliseconds LockRules::Left(UnixMillis t) const {
  if (Mode <= 0 || !hidden) return std::chrono::milliseconds(0);
  // With Mode 60 and 45,000 ms hidden, 15,000 ms are left.
  return std::chrono::milliseconds(std::max<int64_t>(0, Mode * 1000 - (t.count() - at.count())));
}

std::optional<std::chrono::milliseconds> ApplyAutoLock(LockRules& rules, int64_t mode, bool shown, UnixMillis now) {
  rules.Mode = mode;
  if (shown) return std::nullopt;
  // Without the reset, Hidden would keep the earlier start.
  rules.Reset();
  rules.Hidden(now);
  if (mode <= 0) return std::nullopt;
  return rules.Left(now) + kLockTimerSlack;
}

}  // namespace zelvo::desktop
