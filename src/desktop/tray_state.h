// The tray icon's state, apart from the tray system: which picture and
// tooltip it shows (padlock while locked, the unread dot otherwise), the
// menu's labels and whether its Update item shows. Changes reach the real
// tray through TrayView only when the look really changes.
#pragma once

#include <mutex>
#include <string>

#include "desktop/toaster.h"

namespace zelvo::desktop {

enum class TrayPicture { Plain, Dot, Locked };

struct TrayLabels {
  std::string Open, Lock, Update, Quit;
  bool operator==(const TrayLabels&) const = default;
};

// The tray system as the state drives it. Called with the state's lock
// held: it must not call back into TrayState.
class TrayView {
 public:
  virtual ~TrayView() = default;
  virtual void SetLook(TrayPicture picture, const std::string& tooltip) = 0;
  virtual void SetLabels(const TrayLabels& labels) = 0;
  virtual void ShowUpdateItem(bool on) = 0;
};

class TrayState {
 public:
  // `view` must outlive the state. The menu is labelled and the look
  // applied at once.
  TrayState(TrayView& view, Translate tr);

  // The session locked or unlocked; locking clears the dot.
  void SetLocked(bool on);
  // The unread dot (not shown while locked).
  void SetDot(bool on);
  // An update waits: the menu's Update item shows.
  void SetUpdate(bool on);
  // The program language changed: the menu and tooltip are worded again.
  void Relabel();
  // The tray is going: every later call does nothing.
  void Quit();

 private:
  void apply();  // with mu_ held

  TrayView& view_;
  Translate tr_;
  std::mutex mu_;
  bool locked_ = false;
  bool dot_ = false;
  bool update_ = false;
  bool gone_ = false;
  std::string look_;  // the last applied look: picture, tooltip
};

}  // namespace zelvo::desktop
