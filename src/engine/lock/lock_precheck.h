// The PIN check a host runs on its own copy of the lock record while no
// engine is open (the application is locked and the store cannot be opened
// until the PIN is proven). The same rules as the engine's check: the pause,
// the failure counted and saved before any hashing, the duress PIN. These
// functions take no lock and touch only the record they are given; the
// host serialises calls on one record and persists it in `save`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "engine/lock/lock.h"
#include "engine/life/prefs.h"

namespace zelvo::engine {

// Persists the record's current state; its error ends a check.
using SaveLock = std::function<Status()>;
// Tests the main PIN by other means (the key keeper): ok when right;
// ErrLockPin() when wrong; ErrChipWait() (compared by identity) or an error
// that Is ErrChipDown() when the key chip did not take the attempt; any
// other error.
using VerifyPIN = std::function<Status(std::string_view pin)>;

// The steps every check takes before it hashes, on the engine's record and
// on a host's copy alike: the pause left at the boot-clock reading (saved
// when it changed) and, outside a pause, the entry counted and saved, so a
// process that ends while it hashes finds the attempt counted. A save
// error puts the pause state back and ends the check untested.
struct EntryCount {
  int64_t left = 0;     // pause left, ms
  int64_t started = 0;  // pause this entry started, ms
  bool counted = false;
  PauseState before;    // the pause state before the entry
};
Result<EntryCount> countEntry(LockCfg& lock, const std::string& boot, int64_t mono_ms, int64_t wall_ms,
                              const SaveLock& save);

// A copy without the main PIN's hash, salt and parameters, for a host whose
// key keeper checks the main PIN; the duress fields stay so the duress PIN
// is still recognised. None for none.
std::optional<LockCfg> NoHash(const std::optional<LockCfg>& lock);

// The check on a full copy. Results as the engine's CheckPIN; a save error
// while counting ends the check (the pause state is put back, nothing is
// hashed); a save error after a right PIN is the check's error.
// err.lock.noPin for no record or one without a hash.
PinCheck PreCheckPIN(std::optional<LockCfg>& lock, std::string_view pin, UnixMillis now, const SaveLock& save);

// The check on a NoHash copy with the keeper. The keeper is asked once for
// every well-formed entry outside a pause, the duress PIN included; chip
// refusals count nothing and are returned; any other keeper error is
// returned with the failure counted. err.lock.noPin without a record or
// without `verify`.
PinCheck PreCheckWith(std::optional<LockCfg>& lock, std::string_view pin, UnixMillis now, const SaveLock& save,
                      const VerifyPIN& verify);

// The key that seals a host's secret under the PIN: Argon2id of the PIN with
// the salt "zelvo-web-lock-v1/" followed by `salt`. PINKey uses
// kMainPinCost. Empty when the library refuses the cost.
Secret PINKeyP(std::string_view pin, ByteView salt, PinCost cost);
Secret PINKey(std::string_view pin, ByteView salt);

}  // namespace zelvo::engine
