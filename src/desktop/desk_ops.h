// The program's desktop operations behind the pages' desk.* methods: the
// desktop information, the desktop settings, moving the key under the chip,
// moving it from the key file into the Secret Service, updating now,
// uninstalling, wiping and replacing the account session.
//
// Errors: "no such setting" for a setting key or value that is not
// accepted; the texts of win.noUpdatePortable, win.updateInCall,
// win.noUpdateKey (a build without an update-signing key) and win.updateFail
// in the program language for UpdateNow; the errors of the
// preferences' save, the autostart entry, the erase and the key chip as
// they come.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/task_runner.h"
#include "desktop/desk_api.h"
#include "desktop/desk_window.h"
#include "desktop/key_chip.h"
#include "desktop/prefs.h"
#include "desktop/session_factory.h"

namespace zelvo::desktop {

// "no such setting".
const Error& ErrNoSuchSetting();

// What the operations work with. Pointers may be null where said; every
// object must outlive the DeskOps.
struct DeskDeps {
  Prefs* prefs = nullptr;  // required
  const Clock* clock = &SystemClock::Instance();
  // The program runs from a folder of its own, without install or updates.
  bool portable = false;
  KeyChip* chip = nullptr;            // null: no key keeping yet
  DeskWindow* window = nullptr;       // null while no window exists
  UpdateControl* updates = nullptr;   // null: no updater (portable or not installed)
  SessionFactory* sessions = nullptr; // null: Reset does nothing
  // The desktop bridge's call flag.
  std::function<bool()> inCall;
  // Erases the program's account data.
  std::function<Status()> wipeStore;
  // Sets or removes the autostart entry.
  std::function<Status(bool on)> setAutostart;
  // Removes the program's desktop entries (autostart and application entry).
  std::function<Status()> removeEntries;
  // The data root, removed after the window loop once uninstalled.
  std::filesystem::path root;
};

class DeskOps final : public DeskAPI {
 public:
  explicit DeskOps(DeskDeps deps);
  // Waits for sessions still closing.
  ~DeskOps() override;

  json::RawJson Info() override;
  void Reset() override;
  Status Set(std::string_view key, const json::Value& value) override;
  Status ToChip() override;
  Status ToKeyring() override;
  Status Uninstall() override;
  Result<bool> UpdateNow() override;
  Status Wipe() override;

  // The current account session (null before the first one). Safe for
  // concurrent use.
  std::shared_ptr<Session> Current() const;
  // Installs the first session. Safe for concurrent use.
  void SetCurrent(std::shared_ptr<Session> s);
  // The folder to remove after the window loop ends, once uninstalled.
  std::optional<std::filesystem::path> RemoveAfterExit() const;

 private:
  Error windowText(std::string_view key) const;

  DeskDeps d_;
  mutable std::mutex mu_;  // guards current_ and removeAfter_
  std::shared_ptr<Session> current_;
  std::optional<std::filesystem::path> removeAfter_;
  TaskRunner closing_;
};

}  // namespace zelvo::desktop
