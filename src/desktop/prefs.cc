/*
 * Keeps the preferences in memory behind one mutex and mirrors them to a JSON file. LoadPrefs
 * reads the file and checks it field by field; afterwards Update changes the fields and calls
 * Save, undoing the change when the write fails. The language helpers at the end choose between
 * the stored language and the system's.
 */
#include "desktop/prefs.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "i18n/langs.h"

namespace zelvo::desktop {
namespace {

// Reads at most `cap` + 1 bytes, so the caller can tell an oversized file.
std::optional<std::string> readCapped(const std::filesystem::path& path, size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 8192> buf;
  while (text.size() <= cap) {
    // The request is limited to what is left of cap + 1 bytes. With a cap of 65,536 the text can
    // reach 65,537 bytes, which ends the loop and shows the caller that the file is too large.
    ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), cap + 1 - text.size()));
    if (n < 0) {
      // A signal interrupted the read before any data came; it is simply tried again.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Puts back each field that `change` altered and nobody altered since.
template <class T>
void restoreField(T& now, const T& before, const T& after) {
  // If this change took the theme from "light" to "dark" and another thread has since set "", the
  // value no longer equals `after` and the other thread's choice stands.
  if (!(before == after) && now == after) now = before;
}

}  // namespace

bool ValidAutoLock(int64_t mode) { return mode == 0 || mode == 60 || mode == 300 || mode == 3600 || mode == -1; }

bool ValidTheme(std::string_view theme) { return theme.empty() || theme == "light" || theme == "dark"; }

PrefsFields Prefs::Snap() const {
  std::lock_guard lock(mu_);
  return f_;
}

Status Prefs::Update(const std::function<void(PrefsFields&)>& change) {
  PrefsFields before, after;
  {
    // The lock is released before Save, which takes the same non-recursive mutex; holding it here
    // would deadlock. Other threads can change fields in between, which is why the undo below
    // compares field by field. A new field in PrefsFields needs its own restoreField line.
    std::lock_guard lock(mu_);
    before = f_;
    change(f_);
    after = f_;
  }
  Status saved = Save();
  if (!saved) {
    std::lock_guard lock(mu_);
    restoreField(f_.AutoLock, before.AutoLock, after.AutoLock);
    restoreField(f_.Autostart, before.Autostart, after.Autostart);
    restoreField(f_.HideToldAt, before.HideToldAt, after.HideToldAt);
    restoreField(f_.Win, before.Win, after.Win);
    restoreField(f_.UpdAt, before.UpdAt, after.UpdAt);
    restoreField(f_.Lang, before.Lang, after.Lang);
    restoreField(f_.Theme, before.Theme, after.Theme);
    restoreField(f_.Art, before.Art, after.Art);
  }
  return saved;
}

Status Prefs::ResetAfterWipe() {
  return Update([](PrefsFields& p) {
    PrefsFields fresh;
    // Language and theme are moved out before the whole struct is overwritten.
    fresh.Lang = std::move(p.Lang);
    fresh.Theme = std::move(p.Theme);
    p = std::move(fresh);
  });
}

Status Prefs::Save() {
  // Held during the write as well, so concurrent saves go one after the other and each writes the
  // fields as they are at its turn. Snap waits for a write in progress.
  std::lock_guard lock(mu_);
  if (path_.empty()) return {};
  std::string text = json::Encode(f_);
  return WriteFileAtomic(path_, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), write_);
}

void Prefs::SetWriteOptions(AtomicWriteOptions options) {
  std::lock_guard lock(mu_);
  write_ = std::move(options);
  // The suffix is set again after the caller's options are taken, so they cannot change the name
  // of the temporary file.
  write_.sibling_suffix = ".new";
}

std::unique_ptr<Prefs> LoadPrefs(std::filesystem::path path) {
  auto prefs = std::make_unique<Prefs>();
  prefs->path_ = std::move(path);
  prefs->write_.sibling_suffix = ".new";
  prefs->write_.rename_attempts = 50;
  prefs->write_.rename_pause = std::chrono::milliseconds(10);

  std::optional<std::string> text = readCapped(prefs->path_, kMaxPrefsFile);
  // From here on each early return hands back a usable object with default fields and its path
  // set, so a later Update writes to that path.
  if (!text || text->size() > kMaxPrefsFile) return prefs;
  Result<PrefsFields> read = json::Decode<PrefsFields>(*text);
  // A window rectangle is four numbers; anything else means the file is not
  // ours to trust.
  if (!read || read->Win.size() != 4) return prefs;

  PrefsFields& f = prefs->f_;
  f.AutoLock = ValidAutoLock(read->AutoLock) ? read->AutoLock : 0;
  f.Autostart = read->Autostart;
  f.HideToldAt = read->HideToldAt;
  f.Win = read->Win;
  f.UpdAt = read->UpdAt;
  if (read->Lang.empty() || i18n::IsLang(read->Lang)) f.Lang = read->Lang;
  if (ValidTheme(read->Theme)) f.Theme = read->Theme;
  f.Art = read->Art;
  return prefs;
}

std::string PickSystemLang(const std::vector<std::string>& names) {
  std::vector<std::string> locales;
  for (std::string name : names) {
    if (name == "C" || name == "POSIX") continue;
    // The modifier goes first, then the encoding: "sr_RS.UTF-8@latin" becomes "sr_RS.UTF-8" and
    // then "sr_RS".
    if (size_t at = name.find('@'); at != std::string::npos) name.resize(at);
    if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    // Checked again because cutting can uncover these names: "C.UTF-8" passes the first test and
    // is "C" only now.
    if (name.empty() || name == "C" || name == "POSIX") continue;
    locales.push_back(std::move(name));
  }
  return i18n::Pick(locales);
}

const std::string& SystemLang() {
  // A function-local static is initialised once even when several threads arrive together; later
  // changes to the environment have no effect.
  static const std::string lang = [] {
    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); n != nullptr && *n != nullptr; ++n) names.emplace_back(*n);
    return PickSystemLang(names);
  }();
  return lang;
}

std::string ProgramLang(const Prefs* prefs) {
  if (prefs != nullptr) {
    std::string lang = prefs->Snap().Lang;
    if (!lang.empty()) return lang;
  }
  return SystemLang();
}

}  // namespace zelvo::desktop
