/*
 * Turns window, session and quit events into a few flags, one auto-lock timer and requests to the
 * host. Hiding and minimising both end in startHiddenTiming, which gives the lock rules the
 * current time and arms the timer; showing or restoring tells the rules the window is back and
 * drops it. When the timer fires the rules are asked again, and either LockNow runs or the timer
 * is armed for the time left. The place must be saved before the flags change, because saveWin
 * does nothing once the window no longer counts as shown.
 */
#include "desktop/window_logic.h"

#include <utility>

namespace zelvo::desktop {

std::optional<WinRect> RestoredPlace(const std::vector<int64_t>& win,
                                     const std::function<bool(const WinRect&)>& on_screen) {
  if (win.size() != 4) return std::nullopt;
  WinRect r{win[0], win[1], win[2], win[3]};
  // 360 by 400 passes and 359 by 400 does not. The length check above has to come first, as the
  // four reads by index are unchecked.
  if (r.Width < kMinRestoredWidth || r.Height < kMinRestoredHeight) return std::nullopt;
  if (!on_screen || !on_screen(r)) return std::nullopt;
  return r;
}

WindowLogic::WindowLogic(WindowHost& host, Scheduler& timers, Prefs* prefs, WindowHooks hooks)
    : host_(host), timers_(timers), prefs_(prefs), hooks_(std::move(hooks)) {
  if (prefs_) rules_.Mode = prefs_->Snap().AutoLock;
}

WindowLogic::~WindowLogic() { disarm(); }

void WindowLogic::StartHidden() {
  host_.Unmap();
  shown_ = false;
  active_ = false;
  startHiddenTiming();
}

void WindowLogic::Show() {
  if (quitting_) return;
  host_.Raise();
  shown_ = true;
  minimised_ = false;
  active_ = true;
  rules_.Shown();
  disarm();
  if (hooks_.ClearDot) hooks_.ClearDot();
}

void WindowLogic::Hide() {
  saveWin();
  host_.Unmap();
  hidden();
}

void WindowLogic::Gone() {
  if (quitting_ || (!shown_ && !minimised_)) return;
  minimised_ = false;
  hidden();
}

void WindowLogic::Reopened() {
  if (!shown_) {
    host_.Unmap();
  } else if (minimised_) {
    host_.Minimise();
  }
}

void WindowLogic::hidden() {
  shown_ = false;
  active_ = false;
  startHiddenTiming();
  if (!prefs_ || prefs_->Snap().HideToldAt != 0) return;
  const int64_t now = timers_.clock().NowSeconds().count();
  // A failed write only means the notice may come once more.
  (void)prefs_->Update([&](PrefsFields& f) { f.HideToldAt = now; });
  if (hooks_.BackgroundNotice) hooks_.BackgroundNotice();
}

void WindowLogic::Close() {
  if (in_call_) {
    host_.Minimise();
    Minimised();
    return;
  }
  Hide();
}

void WindowLogic::Minimised() {
  // Close calls this itself after host_.Minimise(); the guard keeps a second report of the same
  // minimising from restarting the hidden time.
  if (minimised_) return;
  minimised_ = true;
  active_ = false;
  startHiddenTiming();
}

void WindowLogic::Restored() {
  if (!minimised_) return;
  minimised_ = false;
  if (!shown_) return;
  rules_.Shown();
  disarm();
}

void WindowLogic::Activated(bool on) {
  active_ = on && Shown();
  if (active_ && hooks_.ClearDot) hooks_.ClearDot();
}

void WindowLogic::MoveEnded() { saveWin(); }

void WindowLogic::SetAutoLock(int64_t mode) {
  disarm();
  auto delay = ApplyAutoLock(rules_, mode, Shown(), timers_.clock().Now());
  if (delay) arm(*delay);
}

void WindowLogic::Session(SessionEvent) {
  if (rules_.Mode != 0) LockNow();
}

void WindowLogic::Quitting() {
  if (quitting_) return;
  saveWin();
  quitting_ = true;
  disarm();
}

void WindowLogic::LockNow() {
  rules_.Reset();
  disarm();
  if (hooks_.OnLock) hooks_.OnLock();
}

void WindowLogic::startHiddenTiming() {
  rules_.Hidden(timers_.clock().Now());
  auto left = rules_.Left(timers_.clock().Now());
  // The slack makes the timer fire a little after the due time rather than on its edge; with
  // nothing left to wait for, no timer is armed.
  if (left.count() > 0) arm(left + kLockTimerSlack);
}

void WindowLogic::arm(std::chrono::milliseconds delay) {
  disarm();
  timer_ = timers_.After(delay, [this] {
    // The timer that fired is spent, so its id is cleared first; otherwise the next arm would try
    // to cancel it.
    timer_ = 0;
    timerFired();
  });
}

void WindowLogic::disarm() {
  if (timer_ != 0) timers_.Cancel(timer_);
  timer_ = 0;
}

void WindowLogic::timerFired() {
  const auto now = timers_.clock().Now();
  if (rules_.Due(now)) {
    LockNow();
    return;
  }
  auto left = rules_.Left(now);
  if (left.count() > 0) arm(left + kLockTimerSlack);
}

void WindowLogic::saveWin() {
  if (!prefs_ || !Shown() || quitting_) return;
  auto b = host_.Bounds();
  if (!b) return;
  const std::vector<int64_t> win{b->Left, b->Top, b->Width, b->Height};
  if (prefs_->Snap().Win == win) return;
  // The place is a convenience: a failed write keeps the old one.
  (void)prefs_->Update([&](PrefsFields& f) { f.Win = win; });
}

}  // namespace zelvo::desktop
