// The PIN lock's engine side (lock_ops.cc, hidden.cc): the PIN check and
// taking a counted entry back, the lock summary, editing the lock record
// and the hidden set owed to the other devices. The desk owns the PIN
// mutex and the lock record's generation.
//
// The PIN mutex is taken before the engine lock, never after it (see
// life/context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/groups/chat.h"
#include "core/groups/group.h"
#include "engine/life/host_types.h"
#include "engine/lock/lock.h"
#include "i18n/text.h"

namespace zelvo::engine {

struct Context;

class PinDesk {
 public:
  explicit PinDesk(Context& e) : e_(e) {}
  PinDesk(const PinDesk&) = delete;
  PinDesk& operator=(const PinDesk&) = delete;

  // The PIN check (lock_ops.cc); the caller holds pinMu_, not mu_. With
  // `keep` a right PIN leaves the record alone (SetPIN installs a new one).
  // `entry`, when given, receives what a caller needs to take the entry
  // back: whether it was counted, the pause state before it and the
  // record's generation.
  struct PinEntry {
    bool counted = false;
    PauseState before;
    uint64_t gen = 0;
  };
  PinCheck checkPINx(std::string_view pin, bool keep, PinEntry* entry = nullptr);
  PinCheck checkPIN(std::string_view pin) { return checkPINx(pin, false); }
  // Takes mu_: puts back the pause state of an entry when the record is
  // still the one it was counted on, and writes "prefs" (error ignored).
  void uncount(const PinEntry& entry);
  // With mu_ held: the lock summary; whether a chat marked hidden still
  // exists.
  LockInfo lockInfo() const;
  bool hiddenLeft() const;
  // With mu_ held: changes the lock record with `edit`, writes "prefs" and
  // puts the previous record back when the write fails.
  Status editLock(const std::function<void(LockCfg&)>& edit);

  // At Run's start, with mu_ held: sends a hidden set that did not go out.
  void hiddenOwed();

  // Serialises whole PIN operations; taken before mu_, never after it.
  std::mutex pinMu_;
  // Bumped whenever the lock record is replaced or dropped.
  uint64_t lockGen_ = 0;

 private:
  Context& e_;
};

}  // namespace zelvo::engine
