// The PIN lock's building blocks, free of engine state: the PIN form, the
// Argon2id hashing of a PIN and its comparison, the pause that wrong entries
// earn and how a pause is carried across restarts by the boot clock, and the
// process-wide lock settings the host sets at start (boot clock, duress
// cost). The engine's lock methods (lock_methods.cc) and the checks before
// an engine opens (lock_precheck.cc) are made of these.
//
// The settings are safe to set and read from any thread; everything else
// works on values the caller owns.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "engine/life/prefs.h"

namespace zelvo::engine {

// The lock delays the settings offer, in seconds.
inline constexpr std::array<int64_t, 4> kLockAfterChoices = {0, 60, 300, 3600};
// The longest pause, in ms.
inline constexpr int64_t kMaxPauseMs = 3'600'000;

// The signal that the duress PIN was entered. Recognised by identity
// (Error::Is / SameAs), never by its message "duress"; it has no text key.
const Error& ErrDuress();

// Argon2id costs of a PIN hash: time, memory in KiB, threads (lanes).
struct PinCost {
  uint32_t t = 0;
  uint32_t m = 0;
  uint8_t p = 0;
  bool zero() const { return t == 0 || m == 0 || p == 0; }
  bool operator==(const PinCost&) const = default;
};
// The cost of the main PIN's hash, and of old records without parameters.
inline constexpr PinCost kMainPinCost{2, 19'456, 1};
// Bytes of random salt in each PIN hash.
inline constexpr size_t kPinSaltLen = 16;

// A reading of the boot clock: the key of the boot it counts from and the
// time elapsed since then.
struct BootReading {
  std::string key;
  std::chrono::nanoseconds since{0};
};

// The engine's monotonic clock. It carries PIN pauses across program
// restarts within one boot. Implementations are safe for concurrent use.
class BootClock {
 public:
  virtual ~BootClock() = default;
  virtual BootReading Read() const = 0;
};

// The default: its first reading in a process fixes a key "p" and 16 hex
// digits of 8 random bytes and counts from that moment, so every process
// start counts as a new boot.
class ProcessBootClock final : public BootClock {
 public:
  ProcessBootClock();
  BootReading Read() const override;

 private:
  std::string key_;
  std::chrono::steady_clock::time_point zero_;
};

// Where LinuxBootClock reads the machine; tests replace any of them.
struct BootSources {
  // The kernel's boot ID, or nothing when it cannot be read.
  std::function<std::optional<std::string>()> bootID;
  // CLOCK_BOOTTIME (which keeps counting through suspend).
  std::function<std::chrono::nanoseconds()> tick;
  // The wall clock, Unix seconds.
  std::function<int64_t()> wallSeconds;
  static BootSources System();
};

// Linux: the key is "b" + the kernel's boot ID
// (/proc/sys/kernel/random/boot_id), the reading CLOCK_BOOTTIME. When the
// boot ID cannot be read the key is "t" + the moment of boot as Unix
// seconds (wall time minus the reading, rounded down to the minute), made
// once by the first reading: two program runs of one boot still agree
// unless the wall clock was moved between them, and moving it later changes
// nothing.
class LinuxBootClock final : public BootClock {
 public:
  explicit LinuxBootClock(BootSources sources = BootSources::System());
  BootReading Read() const override;

 private:
  BootSources sources_;
  std::string key_;
  mutable std::mutex mu_;
  mutable std::string made_key_;
};

// Process-wide lock settings. SetBootClock(nullptr) goes back to the
// default ProcessBootClock. SetDuressCost sets the cost of new duress
// hashes (all zero until the host sets it). SetMainPinCost sets the cost of
// new main-PIN hashes; the product keeps kMainPinCost, tests lower it.
void SetBootClock(std::shared_ptr<const BootClock> clock);
std::shared_ptr<const BootClock> CurrentBootClock();
void SetDuressCost(PinCost cost);
PinCost DuressCost();
// DuressCost, or kMainPinCost when any of its three values is zero.
PinCost duressDefaults();
void SetMainPinCost(PinCost cost);
PinCost MainPinCost();

// Argon2id runs made by PIN hashing in this process (for tests and
// benchmarks that prove what an entry costs).
int64_t PinHashRuns();
// Called right before every PIN hash, on the hashing thread, with no engine
// lock held; null for none. Tests use it to stand for a process that ends
// while it hashes.
void SetPinHashHook(std::function<void()> hook);

// The result of a PIN check: the pause (the one this failure started for
// err.lock.pin, the one left for err.lock.wait, else 0) and the outcome.
struct PinCheck {
  std::chrono::milliseconds wait{0};
  Status status;
};

// 6 to 12 ASCII digits.
bool validPIN(std::string_view pin);
bool validAfter(int64_t seconds);
// The pause that `fails` consecutive failures earn, in ms: none below 5,
// 30 s at 5, doubling per failure, at most kMaxPauseMs.
int64_t pinWait(int64_t fails);
// The boot clock's key and reading in whole ms.
std::pair<std::string, int64_t> monoNow();

// 32 bytes of Argon2id over the PIN with `salt` and the cost. An empty
// result when the library refuses (the memory cannot be had); matching then
// fails.
Secret pinHashP(std::string_view pin, ByteView salt, PinCost cost);

// The pause fields of a lock record.
struct PauseState {
  int64_t Fails = 0;
  int64_t Until = 0;
  int64_t Wait = 0;
  std::string Boot;
  int64_t Mono = 0;
  bool operator==(const PauseState&) const = default;
};
PauseState pauseState(const LockCfg& lock);
void setPause(LockCfg& lock, const PauseState& p);
// A failure is counted: Fails rises by one and the pause it earns starts
// now (Until cleared, Wait the pause, Boot and Mono the reading), or Wait
// goes to 0 when it earns none. Gives the pause in ms.
int64_t countFailure(LockCfg& lock, const std::string& boot, int64_t mono_ms);

struct PauseLeft {
  int64_t ms = 0;         // pause still to serve
  bool changed = false;   // the record changed and must be written
};
// The pause left at the given boot-clock reading and wall time (Unix ms).
// On another boot or a clock that went back the last recorded remainder is
// served again from now; an old `Until` is converted to the boot-clock form.
PauseLeft pauseLeftAt(LockCfg& lock, std::string_view boot, int64_t mono_ms, int64_t wall_ms);

// What a check needs of the record, taken so hashing can run without the
// record. Copies only; the hashes are wiped when it goes.
struct PinRef {
  Bytes salt, dsalt;
  Secret hash, dhash;
  PinCost main, duress;
  // (main matches, duress matches). A malformed entry matches nothing and
  // costs no hashing; a well-formed one always costs two Argon2id runs.
  std::pair<bool, bool> match(std::string_view pin) const;
};
// The main cost is `params` of the record (kMainPinCost when any part is
// zero), the duress cost `dparams` (duressDefaults when any is zero). With
// no duress hash the duress salt is 16 fresh random bytes, so a check costs
// the same with or without a duress PIN.
PinRef refOf(const LockCfg& lock);
PinCost params(const LockCfg& lock);
PinCost dparams(const LockCfg& lock);

// Zeroes the hashes a record holds (before the record is dropped).
void wipeHashes(LockCfg& lock);

}  // namespace zelvo::engine
