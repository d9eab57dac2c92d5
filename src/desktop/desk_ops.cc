/*
 * Carries out the pages' desktop requests on the preferences, key chip, window, updater and
 * session factory handed over in DeskDeps. Set checks a value, saves it, and only then applies it
 * to the running program, so a failed save leaves the window and the autostart entry alone. The
 * operations run off the window thread, so work on the window's rules, timer and labels goes
 * through its queue. The mutex covers just the current session and the folder to remove, and is
 * not held while a session is built or closed.
 */
#include "desktop/desk_ops.h"

#include <malloc.h>

#include <cmath>

#include "desktop/update_record.h"
#include "desktop/version.h"
#include "i18n/langs.h"
#include "i18n/render.h"

namespace zelvo::desktop {
namespace {

// The optional fields describe key keeping and stay unset until its state is known, so "not known
// yet" differs from false.
struct InfoRecord {
  std::string version;
  std::string build;
  int64_t autolock = 0;
  bool autostart = true;
  bool portable = false;
  bool hello = false;
  std::string lang;
  std::string sysLang;
  std::string theme;
  bool art = true;
  std::optional<bool> chip;
  std::optional<bool> chipNow;
  std::optional<bool> chipBroken;
  std::optional<std::string> protector;
  std::optional<bool> keyringNow;

  static constexpr auto JsonFields() {
    return std::tuple{json::F("version", &InfoRecord::version), json::F("build", &InfoRecord::build),
                      json::F("autolock", &InfoRecord::autolock), json::F("autostart", &InfoRecord::autostart),
                      json::F("portable", &InfoRecord::portable), json::F("hello", &InfoRecord::hello),
                      json::F("lang", &InfoRecord::lang), json::F("sysLang", &InfoRecord::sysLang),
                      json::F("theme", &InfoRecord::theme), json::F("art", &InfoRecord::art),
                      json::F("chip", &InfoRecord::chip, json::kOmitEmpty),
                      json::F("chipNow", &InfoRecord::chipNow, json::kOmitEmpty),
                      json::F("chipBroken", &InfoRecord::chipBroken, json::kOmitEmpty),
                      json::F("protector", &InfoRecord::protector, json::kOmitEmpty),
                      json::F("keyringNow", &InfoRecord::keyringNow, json::kOmitEmpty)};
  }
};

// The auto-lock value of a JSON number: its value counts, not its spelling
// (60, 60.0 and 6e1 are all 60); a fraction or a value outside the five is
// no setting.
std::optional<int64_t> autoLockOf(const json::Value& v) {
  int64_t mode = 0;
  if (v.is_int()) {
    mode = v.as_int();
  } else if (v.is_float()) {
    double d = v.as_float().value;
    // These checks must come before the cast, which is undefined for NaN, infinity or a double
    // beyond int64_t. 60.5 fails because its floor is 60, while 6e1 passes as 60.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e6) return std::nullopt;
    mode = static_cast<int64_t>(d);
  } else {
    return std::nullopt;
  }
  if (!ValidAutoLock(mode)) return std::nullopt;
  return mode;
}

}  // namespace

const Error& ErrNoSuchSetting() {
  static const Error e = Error::New("no such setting");
  return e;
}

DeskOps::DeskOps(DeskDeps deps) : d_(std::move(deps)) {}

DeskOps::~DeskOps() { closing_.Stop(); }

json::RawJson DeskOps::Info() {
  // All preference fields of the answer come from this one copy, so a setting changed meanwhile
  // cannot mix old and new values.
  PrefsFields p = d_.prefs->Snap();
  InfoRecord r;
  r.version = kVersion;
  r.build = std::to_string(kBuild);
  r.autolock = p.AutoLock;
  r.autostart = p.Autostart;
  r.portable = d_.portable;
  r.lang = p.Lang;
  r.sysLang = SystemLang();
  r.theme = p.Theme;
  r.art = p.Art.value_or(true);
  if (d_.chip != nullptr) {
    ChipState c = d_.chip->State();
    if (c.known) {
      r.chip = c.inChip;
      r.protector = c.protector;
      if (c.keyringNow) r.keyringNow = true;
      // The chip's usability matters only while the key is outside it. With inChip and chipNow
      // false, chipBroken is set if the machine reports a TPM and stays unset if it does not.
      if (!c.inChip) {
        r.chipNow = c.chipNow;
        if (!c.chipNow && c.reported) r.chipBroken = true;
      }
    }
  }
  return json::RawJson{json::Encode(r)};
}

Status DeskOps::Set(std::string_view key, const json::Value& value) {
  if (key == "art") {
    // Only the strings "on" and "off" count; a JSON true is refused.
    if (!value.is_string() || (value.as_string() != "on" && value.as_string() != "off")) return Fail(ErrNoSuchSetting());
    bool on = value.as_string() == "on";
    return d_.prefs->Update([on](PrefsFields& p) { p.Art = on; });
  }
  if (key == "lang") {
    if (!value.is_string() || !(value.as_string().empty() || i18n::IsLang(value.as_string()))) {
      return Fail(ErrNoSuchSetting());
    }
    std::string lang = value.as_string();
    if (Status s = d_.prefs->Update([&](PrefsFields& p) { p.Lang = lang; }); !s) return s;
    // The queued task may run after Set has returned, so it captures the pointer by value and
    // nothing from this frame by reference.
    if (DeskWindow* w = d_.window) w->Post([w] { w->Relabel(); });
    return {};
  }
  if (key == "theme") {
    if (!value.is_string() || !ValidTheme(value.as_string())) return Fail(ErrNoSuchSetting());
    std::string theme = value.as_string();
    return d_.prefs->Update([&](PrefsFields& p) { p.Theme = theme; });
  }
  if (key == "autolock") {
    std::optional<int64_t> mode = autoLockOf(value);
    if (!mode) return Fail(ErrNoSuchSetting());
    if (Status s = d_.prefs->Update([&](PrefsFields& p) { p.AutoLock = *mode; }); !s) return s;
    if (DeskWindow* w = d_.window) {
      const Clock* clock = d_.clock;
      // The rules, the shown state and the timer belong to the window thread, so all are touched
      // there. The mode is copied because the local is gone by then, and the clock is read when
      // the task runs, not when it is queued. An empty delay leaves the timer as it is.
      w->Post([w, clock, m = *mode] {
        if (auto delay = ApplyAutoLock(w->Rules(), m, w->Shown(), clock->Now())) w->ArmLockTimer(*delay);
      });
    }
    return {};
  }
  if (key == "autostart") {
    if (!value.is_bool()) return Fail(ErrNoSuchSetting());
    bool on = value.as_bool();
    if (Status s = d_.prefs->Update([on](PrefsFields& p) { p.Autostart = on; }); !s) return s;
    // A portable program still saves the preference but never touches the autostart entry.
    if (d_.portable || !d_.setAutostart) return {};
    return d_.setAutostart(on);
  }
  return Fail(ErrNoSuchSetting());
}

Status DeskOps::ToChip() {
  if (d_.chip == nullptr) return Fail(Error::New("key keeping is not ready"));
  return d_.chip->ToChip();
}

Status DeskOps::ToKeyring() {
  if (d_.chip == nullptr) return Fail(Error::New("key keeping is not ready"));
  return d_.chip->ToKeyring();
}

// The text is rendered when the error is made, in the program language of that moment.
Error DeskOps::windowText(std::string_view key) const {
  return Error::New(i18n::Render(ProgramLang(d_.prefs), i18n::T(std::string(key))));
}

Result<bool> DeskOps::UpdateNow() {
  if (d_.portable || d_.updates == nullptr) return Fail(windowText("win.noUpdatePortable"));
  if (d_.inCall && d_.inCall()) return Fail(windowText("win.updateInCall"));
  // An update that already waits skips the fetch and goes straight to the restart.
  if (!d_.updates->Ready()) {
    if (Status s = d_.updates->Fetch(); !s) {
      return Fail(windowText(s.error().Is(ErrNoUpdateKey()) ? "win.noUpdateKey" : "win.updateFail"));
    }
  }
  // A fetch can succeed without leaving an update ready; the answer is then false, not an error.
  if (!d_.updates->Ready()) return false;
  d_.updates->Restart();
  return true;
}

// A failing step does not stop the later ones: the errors are collected, and the window loop is
// told to quit in any case.
Status DeskOps::Uninstall() {
  std::vector<Error> errors;
  if (Status s = Wipe(); !s) errors.push_back(s.error());
  if (!d_.portable) {
    if (d_.removeEntries) {
      if (Status s = d_.removeEntries(); !s) errors.push_back(s.error());
    }
    std::lock_guard lock(mu_);
    // The folder is only noted here, since the program still runs from its data; RemoveAfterExit
    // hands it out once the loop has ended.
    removeAfter_ = d_.root;
  }
  if (d_.window != nullptr) d_.window->Quit();
  if (errors.empty()) return {};
  // A single error is passed on as it came, without the wrapping of Join.
  if (errors.size() == 1) return Fail(errors[0]);
  return Fail(Join(std::move(errors)));
}

Status DeskOps::Wipe() {
  if (!d_.wipeStore) return {};
  return d_.wipeStore();
}

// Detaches the old session under the lock first, so Current returns null, not a closing session,
// until the fresh one is installed.
void DeskOps::Reset() {
  std::shared_ptr<Session> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(current_);
  }
  // Close runs as a task so that Reset need not wait for it. The task's own reference keeps the
  // session alive until Close returns.
  if (old) closing_.Run([old](std::stop_token) { old->Close(); });
  if (d_.sessions != nullptr) {
    // The disk work stops before the new session is made, and the lock is taken again only to
    // store the result, so callers of Current do not wait for the build.
    d_.sessions->StopDisk();
    std::shared_ptr<Session> fresh = d_.sessions->NewSession();
    std::lock_guard lock(mu_);
    current_ = std::move(fresh);
  }
  old.reset();
  // The old session's decrypted data should leave the process, as far as
  // the allocator lets it go.
  ::malloc_trim(0);
}

// The caller gets its own reference, so the session stays valid for it even if Reset replaces it
// meanwhile.
std::shared_ptr<Session> DeskOps::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void DeskOps::SetCurrent(std::shared_ptr<Session> s) {
  std::lock_guard lock(mu_);
  current_ = std::move(s);
}

// Empty until Uninstall has run in a program that is not portable.
std::optional<std::filesystem::path> DeskOps::RemoveAfterExit() const {
  std::lock_guard lock(mu_);
  return removeAfter_;
}

}  // namespace zelvo::desktop
