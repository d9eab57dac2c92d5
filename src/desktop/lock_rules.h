// The auto-lock rule the window keeps: the "autolock" preference and
// whether, and since when, the window is hidden or minimised. Plain value;
// the window thread owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/unix_time.h"

namespace zelvo::desktop {

// The margin added to the time left so that the timer fires after the
// moment a lock falls due, not just before it.
inline constexpr std::chrono::milliseconds kLockTimerSlack{50};

struct LockRules {
  // 0 no automatic lock; -1 lock on a session lock, log-off or suspend; 60,
  // 300, 3600 that as well and after the window was hidden so many seconds.
  int64_t Mode = 0;
  bool hidden = false;
  UnixMillis at;

  // Marks the window hidden since `t`, unless it is hidden already.
  void Hidden(UnixMillis t);
  void Shown() { hidden = false; }
  void Reset() { hidden = false; }
  // Whether a lock of the user's desktop session locks the program.
  bool Session(bool locked) const { return locked && Mode != 0; }
  // Whether the hidden time has run out at `t`.
  bool Due(UnixMillis t) const;
  // What is left of the hidden time at `t` (0 when nothing counts).
  std::chrono::milliseconds Left(UnixMillis t) const;
};

// Takes a new auto-lock mode at `now`. A window not shown (hidden or
// minimised) counts its hidden time anew from now; the result is then the
// delay for the window's lock timer when the new mode has a time. A shown
// window only takes the mode.
std::optional<std::chrono::milliseconds> ApplyAutoLock(LockRules& rules, int64_t mode, bool shown, UnixMillis now);

}  // namespace zelvo::desktop
