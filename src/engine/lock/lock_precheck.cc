/*
 * Checks a typed PIN against a lock record and keeps that record's pause state in step. Both
 * checks go through countEntry first, which books the entry as a failure and saves it; the outcome
 * then decides whether that booking stands, is cleared by a right main PIN, or is put back to the
 * state before the entry. NoHash makes the reduced record that PreCheckWith works on, and the
 * PINKey functions derive a key separately from any record.
 */
#include "engine/lock/lock_precheck.h"

#include "engine/errors.h"

namespace zelvo::engine {
namespace {

PinCheck result(const Error& e, int64_t wait_ms = 0) {
  return PinCheck{std::chrono::milliseconds(wait_ms), Fail(e)};
}

// A duress entry leaves no trace in the count.
PinCheck duress(LockCfg& lock, const EntryCount& c, const SaveLock& save) {
  // An entry made during a pause was never counted, so there is nothing to put back or save.
  if (c.counted) {
    setPause(lock, c.before);
    (void)save();
  }
  return result(ErrDuress());
}

PinCheck success(LockCfg& lock, const SaveLock& save) {
  setPause(lock, PauseState{});
  return PinCheck{std::chrono::milliseconds(0), save()};
}

Result<EntryCount> count(LockCfg& lock, UnixMillis now, const SaveLock& save) {
  auto [boot, mono] = monoNow();
  return countEntry(lock, boot, mono, now.count(), save);
}

}  // namespace

Result<EntryCount> countEntry(LockCfg& lock, const std::string& boot, int64_t mono_ms, int64_t wall_ms,
                              const SaveLock& save) {
  EntryCount c;
  const PauseState stored = pauseState(lock);
  PauseLeft pl = pauseLeftAt(lock, boot, mono_ms, wall_ms);
  if (pl.changed) {
    if (Status s = save(); !s) {
      setPause(lock, stored);
      return Fail(s.error());
    }
  }
  c.left = pl.ms;
  // Taken after pauseLeftAt, which may have updated the record, so undoing the entry later keeps
  // that update; `stored` is the older state, needed only when saving the update fails.
  c.before = pauseState(lock);
  if (c.left == 0) {
    c.started = countFailure(lock, boot, mono_ms);
    if (Status s = save(); !s) {
      setPause(lock, c.before);
      return Fail(s.error());
    }
    c.counted = true;
  }
  return c;
}

std::optional<LockCfg> NoHash(const std::optional<LockCfg>& lock) {
  if (!lock) return std::nullopt;
  LockCfg copy = *lock;
  SecureClear(copy.Hash);
  copy.Salt.clear();
  copy.T = 0;
  copy.M = 0;
  copy.P = 0;
  return copy;
}

PinCheck PreCheckPIN(std::optional<LockCfg>& lock, std::string_view pin, UnixMillis now, const SaveLock& save) {
  if (!lock || lock->Hash.empty()) return result(ErrLockNoPin());
  Result<EntryCount> c = count(*lock, now, save);
  if (!c) return PinCheck{std::chrono::milliseconds(0), Fail(c.error())};
  auto [main_ok, duress_ok] = refOf(*lock).match(pin);
  // Tested before the pause, so the duress PIN is recognised even while one runs. With 5000 ms
  // left, a right main PIN still gets ErrLockWait and 5000.
  if (duress_ok) return duress(*lock, *c, save);
  if (c->left > 0) return result(ErrLockWait(), c->left);
  if (main_ok) return success(*lock, save);
  return result(ErrLockPin(), c->started);
}

PinCheck PreCheckWith(std::optional<LockCfg>& lock, std::string_view pin, UnixMillis now, const SaveLock& save,
                      const VerifyPIN& verify) {
  // An empty Hash is no error here, unlike in PreCheckPIN, because a NoHash copy never has one.
  if (!lock || !verify) return result(ErrLockNoPin());
  Result<EntryCount> c = count(*lock, now, save);
  if (!c) return PinCheck{std::chrono::milliseconds(0), Fail(c.error())};
  // The main half is hashed all the same, so an entry costs what the
  // engine's check costs; only the duress result is used.
  const bool duress_ok = refOf(*lock).match(pin).second;
  std::optional<Status> verified;
  if (c->left == 0 && validPIN(pin)) verified = verify(pin);
  if (duress_ok) return duress(*lock, *c, save);
  if (c->left > 0) return result(ErrLockWait(), c->left);
  // Outside a pause, `verified` is empty only for a malformed PIN, which stays counted as a wrong
  // one.
  if (!verified) return result(ErrLockPin(), c->started);
  if (*verified) return success(*lock, save);
  const Error& err = verified->error();
  // A chip that is down says why in its own error, which counts as
  // err.chip.down; either way the chip never saw the attempt.
  if (err.SameAs(ErrChipWait()) || err.Is(ErrChipDown())) {
    setPause(*lock, c->before);
    (void)save();
    return PinCheck{std::chrono::milliseconds(0), Fail(err)};
  }
  if (err.SameAs(ErrLockPin())) return result(ErrLockPin(), c->started);
  return PinCheck{std::chrono::milliseconds(c->started), Fail(err)};
}

Secret PINKeyP(std::string_view pin, ByteView salt, PinCost cost) {
  static constexpr std::string_view kPrefix = "zelvo-web-lock-v1/";
  Bytes full(kPrefix.begin(), kPrefix.end());
  // The prefix is 18 bytes, so a 16-byte salt gives 34.
  full.insert(full.end(), salt.begin(), salt.end());
  return pinHashP(pin, full, cost);
}

Secret PINKey(std::string_view pin, ByteView salt) { return PINKeyP(pin, salt, kMainPinCost); }

}  // namespace zelvo::engine
