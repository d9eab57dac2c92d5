// The engine's PIN lock methods: the one check and the PIN settings.
#include <mutex>

#include "crypto/random.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/lock/lock_precheck.h"

namespace zelvo::engine {
namespace {

constexpr size_t kSaltLen = 16;

PinCheck failed(const Error& e, int64_t wait_ms = 0) {
  return PinCheck{std::chrono::milliseconds(wait_ms), Fail(e)};
}

}  // namespace

LockInfo Engine::LockState() {
  std::lock_guard lock(mu_);
  return lockInfo();
}

std::optional<LockCfg> Engine::LockCopy() {
  std::lock_guard lock(mu_);
  if (!p_.Lock || p_.Lock->Hash.empty()) return std::nullopt;
  return *p_.Lock;  // LockCfg owns its bytes: the copy is deep
}

Status Engine::editLock(const std::function<void(LockCfg&)>& edit) {
  LockCfg before = *p_.Lock;
  edit(*p_.Lock);
  if (Status s = savePrefs(); !s) {
    *p_.Lock = std::move(before);
    return s;
  }
  return {};
}

void Engine::uncount(const PinEntry& entry) {
  if (!entry.counted) return;
  std::lock_guard lock(mu_);
  if (!p_.Lock || lockGen_ != entry.gen) return;
  setPause(*p_.Lock, entry.before);
  (void)savePrefs();  // a trace left on disk is recounted, never lost
}

PinCheck Engine::checkPINx(std::string_view pin, bool keep, PinEntry* entry) {
  auto [boot, mono] = monoNow();
  PinEntry local;
  PinEntry& e = entry ? *entry : local;
  int64_t left = 0;
  int64_t started = 0;
  PinRef ref;
  {
    std::lock_guard lock(mu_);
    if (!p_.Lock || p_.Lock->Hash.empty()) return failed(ErrLockNoPin());
    LockCfg& l = *p_.Lock;
    Result<EntryCount> counted = countEntry(l, boot, mono, nowMs(), [this] { return savePrefs(); });
    if (!counted) return {std::chrono::milliseconds(0), Fail(counted.error())};
    left = counted->left;
    started = counted->started;
    e.counted = counted->counted;
    e.before = counted->before;
    e.gen = lockGen_;
    ref = refOf(l);
  }
  auto [main_ok, duress_ok] = ref.match(pin);
  if (duress_ok) {
    uncount(e);
    return failed(ErrDuress());
  }
  if (left > 0) return failed(ErrLockWait(), left);
  if (main_ok) {
    std::lock_guard lock(mu_);
    if (!p_.Lock || !ConstantTimeEqual(p_.Lock->Hash, ByteView(ref.hash.data(), ref.hash.size()))) {
      return failed(ErrLockPin());
    }
    if (keep) return {};
    if (Status s = editLock([](LockCfg& l) { setPause(l, PauseState{}); }); !s) return {std::chrono::milliseconds(0), s};
    return {};
  }
  return failed(ErrLockPin(), started);
}

PinCheck Engine::CheckPIN(std::string_view pin) {
  std::lock_guard pin_lock(pinMu_);
  return checkPIN(pin);
}

Status Engine::SetPIN(std::string_view old, std::string_view pin) {
  if (!validPIN(pin)) return Fail(ErrLockPinForm());
  std::lock_guard pin_lock(pinMu_);
  PinEntry entry;
  bool had = false;
  PinRef ref;
  {
    std::lock_guard lock(mu_);
    had = p_.Lock && !p_.Lock->Hash.empty();
  }
  if (had) {
    if (PinCheck c = checkPINx(old, true, &entry); !c.status) return c.status;
    std::lock_guard lock(mu_);
    if (p_.Lock) ref = refOf(*p_.Lock);
  }
  if (!ref.dhash.empty()) {
    Secret d = pinHashP(pin, ref.dsalt, ref.duress);
    if (!d.empty() && ConstantTimeEqual(ByteView(d.data(), d.size()), ByteView(ref.dhash.data(), ref.dhash.size()))) {
      uncount(entry);
      return Fail(ErrLockPinOther());
    }
  }
  const PinCost cost = MainPinCost();
  Bytes salt = crypto::Rand(kSaltLen);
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
  if (Status s = savePrefs(); !s) {
    SecureWipe(p_.Lock->Hash);
    p_.Lock = std::move(before);
    if (entry.counted && p_.Lock && lockGen_ == entry.gen) {
      setPause(*p_.Lock, entry.before);
      (void)savePrefs();
    }
    return s;
  }
  ++lockGen_;
  if (before) wipeHashes(*before);
  return {};
}

Status Engine::SetLock(std::string_view pin, bool on, bool bio, int64_t after) {
  if (!validAfter(after)) return Fail(ErrLockAfter());
  std::lock_guard pin_lock(pinMu_);
  if (PinCheck c = checkPIN(pin); !c.status) return c.status;
  std::lock_guard lock(mu_);
  if (!p_.Lock) return Fail(ErrLockPin());
  return editLock([&](LockCfg& l) {
    l.On = on;
    l.Bio = on && bio;
    l.After = after;
  });
}

bool Engine::hiddenLeft() const {
  for (const auto& [key, prefs] : p_.Chats) {
    if (!prefs.Hidden) continue;
    if (auto g = GroupOf(key)) {
      if (GroupByID(acc_, *g) != nullptr) return true;
    } else if (auto c = acc_.ContactByID(key); c && !c->Group) {
      return true;
    }
  }
  return false;
}

Status Engine::ClearPIN(std::string_view pin) {
  std::lock_guard pin_lock(pinMu_);
  if (PinCheck c = checkPIN(pin); !c.status) return c.status;
  std::lock_guard lock(mu_);
  if (!p_.Lock) return Fail(ErrLockPin());
  if (hiddenLeft()) return Fail(ErrLockHiddenLeft());
  std::optional<LockCfg> before = std::exchange(p_.Lock, std::nullopt);
  if (Status s = savePrefs(); !s) {
    p_.Lock = std::move(before);
    return s;
  }
  ++lockGen_;
  wipeHashes(*before);
  return {};
}

}  // namespace zelvo::engine
