// What the desktop operations need of the main window: its thread's queue,
// whether it is shown, its lock rules and lock timer, the tray's labels and
// quitting. Every call except Post and Quit is made on the window thread.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"
#include "desktop/lock_rules.h"

namespace zelvo::desktop {

class DeskWindow {
 public:
  virtual ~DeskWindow() = default;
  // Queues `fn` to run on the window thread. Safe for concurrent use.
  virtual void Post(std::function<void()> fn) = 0;
  // The window is shown: neither hidden nor minimised.
  virtual bool Shown() = 0;
  virtual LockRules& Rules() = 0;
  // (Re)arms the timer that checks the hidden time.
  virtual void ArmLockTimer(std::chrono::milliseconds delay) = 0;
  // Relabels the tray menu in the program language.
  virtual void Relabel() = 0;
  // Ends the window loop. Safe for concurrent use.
  virtual void Quit() = 0;
};

// What the desktop operations need of the updater.
class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  // A verified update waits to be applied.
  virtual bool Ready() = 0;
  // Looks up the release record and downloads and verifies a newer build.
  virtual Status Fetch() = 0;
  // Restarts the program into the waiting update.
  virtual void Restart() = 0;
};

}  // namespace zelvo::desktop
