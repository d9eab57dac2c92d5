// The preference operations: the device-wide settings.
#include <mutex>

#include "core/errors.h"
#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {

namespace {

// Sets one preference field and writes the record; on a failed write the
// field goes back. Takes the engine lock.
template <class T>
Status SetField(Context& e, T Prefs::*field, T value) {
  // One hold of the lock spans the change, the write and the undo, so no other holder sees a value
  // whose write failed.
  std::lock_guard lock(e.mu_);
  T before = e.p_.*field;
  e.p_.*field = value;
  if (Status s = e.rec_.savePrefs(); !s) {
    e.p_.*field = before;
    return s;
  }
  return {};
}

}  // namespace

// Copies everything under one hold of the lock, so the fields belong to the same moment. Read
// receipts come from the account, the rest from the preferences.
engine::Settings Engine::Settings() {
  std::lock_guard lock(mu_);
  return engine::Settings{.DefaultTimer = p_.DefaultTimer, .ForceRelay = p_.ForceRelay,
                          .Incognito = p_.Incognito, .Preview = !p_.NoPreview, .EnterSend = p_.EnterSend,
                          .Lock = LockSummary(p_.Lock), .ReadReceipts = acc_.ReadReceipts};
}

bool Engine::ForceRelay() {
  std::lock_guard lock(mu_);
  return p_.ForceRelay;
}

Status Engine::SetForceRelay(bool on) { return SetField(*this, &Prefs::ForceRelay, on); }
// Stored inverted: showing previews means NoPreview is false.
Status Engine::SetPreview(bool on) { return SetField(*this, &Prefs::NoPreview, !on); }
Status Engine::SetIncognito(bool on) { return SetField(*this, &Prefs::Incognito, on); }

Status Engine::SetEnterSend(int64_t mode) {
  if (mode < 0 || mode > 2) return Fail(ErrPrefsBadEnter());
  return SetField(*this, &Prefs::EnterSend, mode);
}

// The timer lives in both the preferences and the account. Only the preferences are written here;
// loadPrefs copies the value into the account again on loading.
Status Engine::SetDefaultTimer(int64_t seconds) {
  if (!core::ValidTimer(seconds)) return Fail(ErrTimerBad());
  std::lock_guard lock(mu_);
  if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
  const int64_t before = p_.DefaultTimer;
  const int64_t acc_before = acc_.DefaultTimer;
  p_.DefaultTimer = seconds;
  acc_.DefaultTimer = seconds;
  // A failed write puts both copies back together, and syncMe is reached only after savePrefs
  // succeeds.
  if (Status s = rec_.savePrefs(); !s) {
    p_.DefaultTimer = before;
    acc_.DefaultTimer = acc_before;
    return s;
  }
  sync_->syncMe();
  return {};
}

}  // namespace zelvo::engine
