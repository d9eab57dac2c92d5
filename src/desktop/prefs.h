// The desktop program's own preferences, apart from the account's settings:
// auto-lock, autostart, the window's place, when the user was told that
// closing hides the window, the last update check, and the interface
// language, theme and background picture. One shared Prefs per process,
// kept in "desktop.json" in the data root.
//
// The file is one JSON object with the keys autolock, autostart, hideToldAt
// (left out when 0), win, updAt (left out when 0), lang and theme (left out
// when empty) and art (left out when absent), in that order, mode 0600.
// Reading matches keys without regard to case and ignores unknown ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/json.h"

namespace zelvo::desktop {

// The file is read up to this size; a larger one loads as the defaults.
inline constexpr size_t kMaxPrefsFile = 64 * 1024;

struct PrefsFields {
  // 0, -1, 60, 300 or 3600 (see LockRules).
  int64_t AutoLock = 0;
  bool Autostart = true;
  // Unix seconds when the user was told closing hides the window; 0 = not yet.
  int64_t HideToldAt = 0;
  // The window's last rectangle: left, top, width, height.
  std::vector<int64_t> Win{0, 0, 0, 0};
  // Unix seconds of the last update check; 0 = never.
  int64_t UpdAt = 0;
  // "" (as the system) or one of the 36 language codes.
  std::string Lang;
  // "" (as the system), "light" or "dark".
  std::string Theme;
  // The background picture; absent means on.
  std::optional<bool> Art;

  bool operator==(const PrefsFields&) const = default;

  static constexpr auto JsonFields() {
    return std::tuple{json::F("autolock", &PrefsFields::AutoLock), json::F("autostart", &PrefsFields::Autostart),
                      json::F("hideToldAt", &PrefsFields::HideToldAt, json::kOmitEmpty),
                      json::F("win", &PrefsFields::Win), json::F("updAt", &PrefsFields::UpdAt, json::kOmitEmpty),
                      json::F("lang", &PrefsFields::Lang, json::kOmitEmpty),
                      json::F("theme", &PrefsFields::Theme, json::kOmitEmpty),
                      json::F("art", &PrefsFields::Art, json::kOmitEmpty)};
  }
};

// Whether `mode` is one of the auto-lock values.
bool ValidAutoLock(int64_t mode);
// Whether `theme` is "", "light" or "dark".
bool ValidTheme(std::string_view theme);

class Prefs {
 public:
  // Preferences that are never saved (Save does nothing).
  Prefs() = default;
  Prefs(const Prefs&) = delete;
  Prefs& operator=(const Prefs&) = delete;

  // A copy of the fields. Safe for concurrent use.
  PrefsFields Snap() const;
  // Runs `change` on the fields under the lock, then saves. When the save
  // fails, the fields `change` altered get their earlier values back (unless
  // another change has altered them since), so what is in force is what is
  // on disk, and the save's error is returned. Safe for concurrent use;
  // `change` must not call back into the object.
  Status Update(const std::function<void(PrefsFields&)>& change);
  // Writes the file through "desktop.json.new", flushed and renamed over
  // the file (50 tries, 10 ms apart); the ".new" file is removed after a
  // final failure. Without a path, does nothing. Safe for concurrent use.
  Status Save();
  // Back to the defaults after the account data were erased, keeping the
  // language and the theme; saved like Update.
  Status ResetAfterWipe();

  // How the file is written; tests replace the rename or the pause.
  void SetWriteOptions(AtomicWriteOptions options);

 private:
  friend std::unique_ptr<Prefs> LoadPrefs(std::filesystem::path path);

  mutable std::mutex mu_;
  PrefsFields f_;
  std::filesystem::path path_;
  AtomicWriteOptions write_;
};

// Loads the preferences from `path`; never fails. A missing, unreadable,
// oversized or malformed file gives the defaults; single invalid values
// (an auto-lock of 120, a language not among the 36, an unknown theme) fall
// back to their defaults while the file's other fields are kept. Loading
// never rewrites the file.
std::unique_ptr<Prefs> LoadPrefs(std::filesystem::path path);

// The system language: the first of the user's locales (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) that names one of the 36 languages, else "en".
// Computed once per process. Safe for concurrent use.
const std::string& SystemLang();
// The same choice from a list of locale names as the C library spells them
// ("de_DE.UTF-8", "sr@latin", "C"): "C" and "POSIX" are dropped, the
// encoding and modifier cut off.
std::string PickSystemLang(const std::vector<std::string>& names);

// The language of the program's own words: the stored language when one is
// set, else the system language. `prefs` may be null.
std::string ProgramLang(const Prefs* prefs);

}  // namespace zelvo::desktop
