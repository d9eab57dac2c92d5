// The engine's PIN lock methods: the one check and the PIN settings.
#include <mutex>

#include "crypto/random.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/lock/lock_precheck.h"
#include "engine/lock/pin_desk.h"

namespace zelvo::engine {
namespace {

PinCheck failed(const Error& e, int64_t wait_ms = 0) {
  return PinCheck{std::chrono::milliseconds(wait_ms), Fail(e)};
}

}  // namespace

LockInfo Engine::LockState() {
  std::lock_guard lock(mu_);
  return pin_->lockInfo();
}

std::optional<LockCfg> Engine::LockCopy() {
  std::lock_guard lock(mu_);
  if (!p_.Lock || p_.Lock->Hash.empty()) return std::nullopt;
  return *p_.Lock;  // LockCfg owns its bytes: the copy is deep
}

// The caller holds mu_ and has made sure that a record exists. If the save fails the whole earlier
// record is put back, so memory does not keep settings that were not stored.
Status PinDesk::editLock(const std::function<void(LockCfg&)>& edit) {
  LockCfg before = *e_.p_.Lock;
  edit(*e_.p_.Lock);
  if (Status s = e_.rec_.savePrefs(); !s) {
    *e_.p_.Lock = std::move(before);
    return s;
  }
  return {};
}

// Takes back the failure counted for an entry that proved right. It locks mu_ itself, so call it
// without that lock. A changed generation means another record is in place, which must not receive
// the old pause.
void PinDesk::uncount(const PinDesk::PinEntry& entry) {
  if (!entry.counted) return;
  std::lock_guard lock(e_.mu_);
  if (!e_.p_.Lock || lockGen_ != entry.gen) return;
  setPause(*e_.p_.Lock, entry.before);
  (void)e_.rec_.savePrefs();  // a trace left on disk is recounted, never lost
}

// Passes the entry to countEntry with the save before any hashing, so ending the process during
// the hash does not win a free try. Hashing then runs without mu_, and a correct PIN clears the
// count afterwards. The callers here hold pinMu_, which keeps checks one at a time.
PinCheck PinDesk::checkPINx(std::string_view pin, bool keep, PinDesk::PinEntry* entry) {
  auto [boot, mono] = monoNow();
  PinDesk::PinEntry local;
  PinDesk::PinEntry& e = entry ? *entry : local;
  int64_t left = 0;
  int64_t started = 0;
  PinRef ref;
  {
    std::lock_guard lock(e_.mu_);
    if (!e_.p_.Lock || e_.p_.Lock->Hash.empty()) return failed(ErrLockNoPin());
    LockCfg& l = *e_.p_.Lock;
    Result<EntryCount> counted = countEntry(l, boot, mono, e_.nowMs(), [this] { return e_.rec_.savePrefs(); });
    if (!counted) return {std::chrono::milliseconds(0), Fail(counted.error())};
    left = counted->left;
    started = counted->started;
    e.counted = counted->counted;
    e.before = counted->before;
    e.gen = lockGen_;
    ref = refOf(l);
  }
  auto [main_ok, duress_ok] = ref.match(pin);
  // Tested before the pause, so the duress PIN works even while entries are being refused.
  if (duress_ok) {
    uncount(e);
    return failed(ErrDuress());
  }
  // The main PIN is refused during a pause as well, after the same hashing work as at other times.
  if (left > 0) return failed(ErrLockWait(), left);
  if (main_ok) {
    std::lock_guard lock(e_.mu_);
    // mu_ was free during the hashing, so the stored hash must still be the one that was matched.
    if (!e_.p_.Lock || !ConstantTimeEqual(e_.p_.Lock->Hash, ByteView(ref.hash.data(), ref.hash.size()))) {
      return failed(ErrLockPin());
    }
    // The count is left standing for SetPIN, which either replaces the record or takes the count
    // back through `entry`.
    if (keep) return {};
    if (Status s = editLock([](LockCfg& l) { setPause(l, PauseState{}); }); !s) return {std::chrono::milliseconds(0), s};
    return {};
  }
  return failed(ErrLockPin(), started);
}

PinCheck Engine::CheckPIN(std::string_view pin) {
  std::lock_guard pin_lock(pin_->pinMu_);
  return pin_->checkPIN(pin);
}

// `old` is checked only when a PIN exists. The new record starts with no pause and keeps the lock
// and duress settings of the one it replaces.
Status Engine::SetPIN(std::string_view old, std::string_view pin) {
  if (!validPIN(pin)) return Fail(ErrLockPinForm());
  std::lock_guard pin_lock(pin_->pinMu_);
  PinDesk::PinEntry entry;
  bool had = false;
  PinRef ref;
  {
    std::lock_guard lock(mu_);
    had = p_.Lock && !p_.Lock->Hash.empty();
  }
  if (had) {
    if (PinCheck c = pin_->checkPINx(old, true, &entry); !c.status) return c.status;
    std::lock_guard lock(mu_);
    if (p_.Lock) ref = refOf(*p_.Lock);
  }
  if (!ref.dhash.empty()) {
    // The duress PIN is known only by its hash, so the new PIN is hashed with the duress salt and
    // cost to see whether they are the same.
    Secret d = pinHashP(pin, ref.dsalt, ref.duress);
    if (!d.empty() && ConstantTimeEqual(ByteView(d.data(), d.size()), ByteView(ref.dhash.data(), ref.dhash.size()))) {
      // The old PIN was right and just the new one was refused, so the entry must not count as a
      // failure.
      pin_->uncount(entry);
      return Fail(ErrLockPinOther());
    }
  }
  const PinCost cost = MainPinCost();
  Bytes salt = crypto::Rand(kPinSaltLen);
  Secret hash = pinHashP(pin, salt, cost);
  std::lock_guard lock(mu_);
  LockCfg fresh;
  fresh.Hash.assign(hash.begin(), hash.end());
  fresh.Salt = std::move(salt);
  fresh.T = cost.t;
  fresh.M = cost.m;
  fresh.P = cost.p;
  if (p_.Lock) {
    const LockCfg& o = *p_.Lock;
    fresh.On = o.On;
    fresh.Bio = o.Bio;
    fresh.After = o.After;
    fresh.DHash = o.DHash;
    fresh.DSalt = o.DSalt;
    fresh.DT = o.DT;
    fresh.DM = o.DM;
    fresh.DP = o.DP;
  }
  std::optional<LockCfg> before = std::exchange(p_.Lock, std::move(fresh));
  if (Status s = rec_.savePrefs(); !s) {
    SecureWipe(p_.Lock->Hash);
    p_.Lock = std::move(before);
    // The restored record still carries the failure counted for the correct old PIN; it is undone
    // directly here because uncount would lock mu_ again.
    if (entry.counted && p_.Lock && pin_->lockGen_ == entry.gen) {
      setPause(*p_.Lock, entry.before);
      (void)rec_.savePrefs();
    }
    return s;
  }
  // Makes entries begun under the former record stale, so uncount leaves the new one alone.
  ++pin_->lockGen_;
  if (before) wipeHashes(*before);
  return {};
}

Status Engine::SetLock(std::string_view pin, bool on, bool bio, int64_t after) {
  if (!validAfter(after)) return Fail(ErrLockAfter());
  std::lock_guard pin_lock(pin_->pinMu_);
  if (PinCheck c = pin_->checkPIN(pin); !c.status) return c.status;
  std::lock_guard lock(mu_);
  if (!p_.Lock) return Fail(ErrLockPin());
  return pin_->editLock([&](LockCfg& l) {
    l.On = on;
    // Bio cannot be on without the lock: on = false with bio = true stores false.
    l.Bio = on && bio;
    l.After = after;
  });
}

// Preferences can outlast their chat, so a hidden entry counts only if its group or contact is
// still in the account. Call with mu_ held.
bool PinDesk::hiddenLeft() const {
  for (const auto& [key, prefs] : e_.p_.Chats) {
    if (!prefs.Hidden) continue;
    if (auto g = GroupOf(key)) {
      if (GroupByID(e_.acc_, *g) != nullptr) return true;
    } else if (auto c = e_.acc_.ContactByID(key); c && !c->Group) {
      return true;
    }
  }
  return false;
}

Status Engine::ClearPIN(std::string_view pin) {
  std::lock_guard pin_lock(pin_->pinMu_);
  if (PinCheck c = pin_->checkPIN(pin); !c.status) return c.status;
  std::lock_guard lock(mu_);
  if (!p_.Lock) return Fail(ErrLockPin());
  // Hidden chats are listed only against a PIN, so removing it now would leave them out of reach.
  if (pin_->hiddenLeft()) return Fail(ErrLockHiddenLeft());
  // The whole record goes, and the duress PIN with it.
  std::optional<LockCfg> before = std::exchange(p_.Lock, std::nullopt);
  if (Status s = rec_.savePrefs(); !s) {
    p_.Lock = std::move(before);
    return s;
  }
  ++pin_->lockGen_;
  // Wiped only after the save, since a failed save needs the old hashes back.
  wipeHashes(*before);
  return {};
}

LockInfo PinDesk::lockInfo() const { return LockSummary(e_.p_.Lock); }

}  // namespace zelvo::engine
