// The window side that the desktop bridge drives: tray dot and icon,
// toasts, ringing, and whether the user is looking at the window.
#pragma once

#include <cstdint>
#include <string>

namespace zelvo::desktop {

// The call that rings, as the window side needs it for its toast. The empty
// value (No 0) goes with a stop.
struct RingCall {
  int64_t No = 0;
  bool Video = false;
  bool Group = false;
  bool operator==(const RingCall&) const = default;
};

class Native {
 public:
  virtual ~Native() = default;
  // Shows or clears the unread dot on the tray icon.
  virtual void Dot(bool on) = 0;
  // A call window opened or closed in the page.
  virtual void InCall(bool on) = 0;
  // The account session was locked or unlocked (tray icon and tooltip).
  virtual void Locked(bool on) = 0;
  // Shows a new-message toast, silent when quiet.
  virtual void Notify(bool quiet) = 0;
  // Starts ringing for `call`, or stops all ringing (with an empty call).
  // Called with the bridge's ring lock held: it must return at once and must
  // not call back into the bridge.
  virtual void Ring(bool on, const RingCall& call) = 0;
  // The window is shown and is the active window.
  virtual bool Visible() = 0;
};

}  // namespace zelvo::desktop
