// The main window as the desktop operations see it (DeskWindow): the window
// host's queue, its shown flag, its lock rules and timer, the tray's labels
// and quitting.
#pragma once

#include "desktop/app.h"
#include "desktop/desk_window.h"

namespace zelvo::desktop {

class AppDeskWindow final : public DeskWindow {
 public:
  // `app` must outlive this.
  explicit AppDeskWindow(App& app) : app_(app) {}

  void Post(std::function<void()> fn) override { app_.Do(std::move(fn)); }
  bool Shown() override { return app_.Logic().Shown(); }
  LockRules& Rules() override { return app_.Logic().Rules(); }
  void ArmLockTimer(std::chrono::milliseconds delay) override { app_.Logic().ArmLockTimer(delay); }
  void Relabel() override { app_.LangChanged(); }
  void Quit() override { app_.Quit(); }

 private:
  App& app_;
};

}  // namespace zelvo::desktop
