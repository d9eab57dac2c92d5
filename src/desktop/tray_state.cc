/*
 * Turns the lock, unread and update flags into calls on the tray view, all under one mutex. The
 * lock and dot setters go through apply(), which works out picture and tooltip and stays silent
 * when both match the last look sent. Labels and the Update item bypass that comparison.
 */
#include "desktop/tray_state.h"

#include <utility>

namespace zelvo::desktop {

TrayState::TrayState(TrayView& view, Translate tr) : view_(view), tr_(std::move(tr)) {
  std::lock_guard lock(mu_);
  view_.SetLabels({tr_("win.menuOpen"), tr_("win.menuLock"), tr_("win.menuUpdate"), tr_("win.menuQuit")});
  view_.ShowUpdateItem(false);
  apply();
}

void TrayState::apply() {
  if (gone_) return;
  const TrayPicture picture = locked_ ? TrayPicture::Locked : dot_ ? TrayPicture::Dot : TrayPicture::Plain;
  const std::string tooltip = locked_ ? tr_("win.tipLocked") : "Zelvo";
  // An unlocked tray with the dot gives "1\nZelvo". look_ starts empty, which no such key equals,
  // so the constructor's call gets through.
  std::string look = std::to_string(static_cast<int>(picture)) + "\n" + tooltip;
  if (look == look_) return;
  look_ = std::move(look);
  view_.SetLook(picture, tooltip);
}

void TrayState::SetLocked(bool on) {
  std::lock_guard lock(mu_);
  locked_ = on;
  // Unlocking therefore shows the plain picture, unless SetDot(true) came while locked.
  if (on) dot_ = false;
  apply();
}

void TrayState::SetDot(bool on) {
  std::lock_guard lock(mu_);
  if (on == dot_) return;
  dot_ = on;
  apply();
}

void TrayState::SetUpdate(bool on) {
  std::lock_guard lock(mu_);
  if (on == update_ || gone_) return;
  update_ = on;
  view_.ShowUpdateItem(on);
}

void TrayState::Relabel() {
  std::lock_guard lock(mu_);
  if (gone_) return;
  view_.SetLabels({tr_("win.menuOpen"), tr_("win.menuLock"), tr_("win.menuUpdate"), tr_("win.menuQuit")});
  view_.ShowUpdateItem(update_);
  look_.clear();  // the tooltip may read differently now
  apply();
}

void TrayState::Quit() {
  std::lock_guard lock(mu_);
  gone_ = true;
}

}  // namespace zelvo::desktop
