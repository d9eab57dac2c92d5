// The main window's rules, apart from any window system: closing hides the
// window (minimises it during a call), the auto-lock timing while it is
// hidden or minimised, locking on a session lock, log-off or suspend, the
// one-time background notice, and the stored place. The real window feeds
// it events and does what it asks through WindowHost; tests feed it by hand
// with a recording host and a ManualScheduler.
//
// Every call is made on the window thread, and the scheduler must run its
// timers there too (the program's GLib scheduler does; a ManualScheduler
// runs them on the thread that advances it).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "desktop/lock_rules.h"
#include "desktop/prefs.h"
#include "base/scheduler.h"

namespace zelvo::desktop {

// A window rectangle in screen pixels.
struct WinRect {
  int64_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const WinRect&) const = default;
};

// The size a window opens at when no stored place is usable.
inline constexpr WinRect kDefaultWindow{0, 0, 1000, 740};
// The smallest stored place that is restored (not a limit on resizing).
inline constexpr int64_t kMinRestoredWidth = 360;
inline constexpr int64_t kMinRestoredHeight = 400;

// The place to open the window at from the stored `win` (left, top, width,
// height): the stored one when it is at least 360 by 400 and `on_screen`
// says it lies on a monitor, else none (the default size at the default
// position).
std::optional<WinRect> RestoredPlace(const std::vector<int64_t>& win,
                                     const std::function<bool(const WinRect&)>& on_screen);

// What the rules ask of the real window.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Maps the window (restoring it when minimised) and brings it to the front.
  virtual void Raise() = 0;
  // Takes the window off the screen; the program goes on in the tray.
  virtual void Unmap() = 0;
  virtual void Minimise() = 0;
  // The window's rectangle now, or none when it cannot be read.
  virtual std::optional<WinRect> Bounds() = 0;
};

// What the rules tell the rest of the program.
struct WindowHooks {
  // The auto-lock fired, or the desktop session locked, logged off or
  // suspended with a mode other than 0.
  std::function<void()> OnLock;
  // The window came to the front: the tray's unread dot goes.
  std::function<void()> ClearDot;
  // The first hide ever: the quiet "running in the background" toast.
  std::function<void()> BackgroundNotice;
};

// What happened to the user's desktop session.
enum class SessionEvent { Lock, LogOff, Suspend };

class WindowLogic {
 public:
  // `prefs` may be null (nothing stored, no notice).
  WindowLogic(WindowHost& host, Scheduler& timers, Prefs* prefs, WindowHooks hooks);
  ~WindowLogic();
  WindowLogic(const WindowLogic&) = delete;
  WindowLogic& operator=(const WindowLogic&) = delete;

  // Starts the window hidden (taken off the screen at once): the hidden
  // time counts from now.
  void StartHidden();
  // Shows the window (nothing once quitting has begun).
  void Show();
  // Hides the window: saves its place first, starts the auto-lock timing
  // and, the first time ever, asks for the background notice.
  void Hide();
  // The user closed the window: hidden, or minimised during a call.
  void Close();
  // The window was closed for good and the browser lives on without it
  // (its close could not be stopped): the program goes on in the tray as
  // after Hide, without asking the host to hide anything. Show opens a new
  // window.
  void Gone();
  // The browser was started again and opened a new window, shown, in place
  // of the one that went with it: the new one takes the old one's state,
  // off the screen while the program is in the tray, minimised while it
  // was minimised.
  void Reopened();
  // The window system minimised or restored the window.
  void Minimised();
  void Restored();
  // The window became, or stopped being, the active window.
  void Activated(bool on);
  // A move or resize ended: the place is stored.
  void MoveEnded();
  // A new auto-lock mode; while hidden the waiting restarts from now.
  void SetAutoLock(int64_t mode);
  void Session(SessionEvent event);
  // Any thread: a call window opened or closed in the page.
  void SetInCall(bool on) { in_call_.store(on); }
  // Quitting has begun: the place is saved, the timer dropped and the
  // window is never shown again.
  void Quitting();
  // Locks at once: the hidden mark and the timer go, then OnLock.
  void LockNow();

  // Shown: mapped and not minimised.
  bool Shown() const { return shown_ && !minimised_; }
  // Shown and the active window.
  bool Visible() const { return Shown() && active_; }
  bool InCall() const { return in_call_.load(); }
  const LockRules& Rules() const { return rules_; }
  // The lock rules and their timer, for a mode change made elsewhere (the
  // desktop operations' auto-lock setting).
  LockRules& Rules() { return rules_; }
  void ArmLockTimer(std::chrono::milliseconds delay) { arm(delay); }

 private:
  void startHiddenTiming();
  // Hidden from now on: the timing and, the first time ever, the notice.
  void hidden();
  void arm(std::chrono::milliseconds delay);
  void disarm();
  void timerFired();
  void saveWin();

  WindowHost& host_;
  Scheduler& timers_;
  Prefs* prefs_;
  WindowHooks hooks_;
  LockRules rules_;
  Scheduler::TimerId timer_ = 0;
  bool shown_ = false;
  bool minimised_ = false;
  bool active_ = false;
  std::atomic<bool> in_call_{false};
  bool quitting_ = false;
};

}  // namespace zelvo::desktop
