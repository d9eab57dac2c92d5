/*
 * Turns a PIN entry into a match result and keeps the pause that wrong entries earn. A check
 * copies the record's hashes, salts and costs with refOf, then match hashes the entry against both
 * without touching the record. Pauses are stored as a remainder plus a boot key and clock reading,
 * which pauseLeftAt compares with the present reading from monoNow. The clock, costs and hook sit
 * in one process-wide object behind a mutex, while the functions that change a lock record leave
 * locking and saving to their caller.
 */
#include "engine/lock/lock.h"

#include <time.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "base/encoding.h"
#include "crypto/argon2.h"
#include "crypto/random.h"

namespace zelvo::engine {
namespace {

// `mu` guards all the other fields. A null `boot` means that the default clock has not been made
// yet, and a zero `duress` that no cost was set.
struct Settings {
  std::mutex mu;
  std::shared_ptr<const BootClock> boot;
  PinCost duress;
  PinCost main = kMainPinCost;
  std::function<void()> hook;
};

Settings& settings() {
  static Settings s;
  return s;
}

std::atomic<int64_t> g_runs{0};

// Returns a copy so that the hook runs with the mutex released and may itself call the setters.
std::function<void()> hashHook() {
  std::lock_guard lock(settings().mu);
  return settings().hook;
}

constexpr size_t kHashLen = 32;

}  // namespace

// One static object for the whole process, which is what makes recognition by identity possible.
const Error& ErrDuress() {
  static const Error e = Error::New("duress");
  return e;
}

ProcessBootClock::ProcessBootClock() : key_(Hex(crypto::Rand(8))), zero_(std::chrono::steady_clock::now()) {
  // The first letter, p, b or t, keeps keys from the different sources from being equal by chance.
  key_.insert(key_.begin(), 'p');
}

BootReading ProcessBootClock::Read() const {
  return {key_, std::chrono::steady_clock::now() - zero_};
}

BootSources BootSources::System() {
  return {[]() -> std::optional<std::string> {
            std::ifstream in("/proc/sys/kernel/random/boot_id");
            std::string id;
            if (in >> id && !id.empty()) return id;
            return std::nullopt;
          },
          [] {
            timespec ts{};
            clock_gettime(CLOCK_BOOTTIME, &ts);
            return std::chrono::nanoseconds(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
          },
          [] { return int64_t{std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count()}; }};
}

LinuxBootClock::LinuxBootClock(BootSources sources) : sources_(std::move(sources)) {
  // The ID is read once; an empty key_ sends Read to the fallback key.
  if (std::optional<std::string> id = sources_.bootID()) key_ = "b" + *id;
}

BootReading LinuxBootClock::Read() const {
  std::chrono::nanoseconds now = sources_.tick();
  if (!key_.empty()) return {key_, now};
  std::lock_guard lock(mu_);
  if (made_key_.empty()) {
    int64_t boot = sources_.wallSeconds() - std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // Rounds down for negative values too, where C++ gives a negative remainder: 1000 loses 40 and
    // becomes 960, and -10 loses 50 and becomes -60. Boot moments a second apart, such as 1000 and
    // 1001, thus give the same key.
    boot -= ((boot % 60) + 60) % 60;
    made_key_ = std::to_string(boot);
    made_key_.insert(made_key_.begin(), 't');
  }
  return {made_key_, now};
}

void SetBootClock(std::shared_ptr<const BootClock> clock) {
  std::lock_guard lock(settings().mu);
  settings().boot = std::move(clock);
}

std::shared_ptr<const BootClock> CurrentBootClock() {
  std::lock_guard lock(settings().mu);
  // Stored once made, because a new ProcessBootClock has a new key and would make running pauses
  // start over.
  if (!settings().boot) settings().boot = std::make_shared<ProcessBootClock>();
  return settings().boot;
}

void SetDuressCost(PinCost cost) {
  std::lock_guard lock(settings().mu);
  settings().duress = cost;
}

PinCost DuressCost() {
  std::lock_guard lock(settings().mu);
  return settings().duress;
}

PinCost duressDefaults() {
  PinCost c = DuressCost();
  return c.zero() ? kMainPinCost : c;
}

void SetMainPinCost(PinCost cost) {
  std::lock_guard lock(settings().mu);
  settings().main = cost.zero() ? kMainPinCost : cost;
}

PinCost MainPinCost() {
  std::lock_guard lock(settings().mu);
  return settings().main;
}

int64_t PinHashRuns() { return g_runs.load(); }

void SetPinHashHook(std::function<void()> hook) {
  std::lock_guard lock(settings().mu);
  settings().hook = std::move(hook);
}

bool validPIN(std::string_view pin) {
  return pin.size() >= 6 && pin.size() <= 12 &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool validAfter(int64_t seconds) {
  return std::find(kLockAfterChoices.begin(), kLockAfterChoices.end(), seconds) != kLockAfterChoices.end();
}

int64_t pinWait(int64_t fails) {
  if (fails < 5) return 0;
  int64_t wait = 30'000;
  // Seven failures double twice, to 120,000 ms. Twelve reach 3,840,000, which the return cuts to
  // 3,600,000. Stopping at the limit also keeps a large count from overflowing.
  for (int64_t n = 5; n < fails && wait < kMaxPauseMs; ++n) wait *= 2;
  return std::min(wait, kMaxPauseMs);
}

std::pair<std::string, int64_t> monoNow() {
  BootReading r = CurrentBootClock()->Read();
  return {std::move(r.key), std::chrono::duration_cast<std::chrono::milliseconds>(r.since).count()};
}

Secret pinHashP(std::string_view pin, ByteView salt, PinCost cost) {
  Secret work(ByteView(reinterpret_cast<const uint8_t*>(pin.data()), pin.size()));
  if (auto hook = hashHook()) hook();
  // Counted before the hashing, so a run that the library refuses is included.
  g_runs.fetch_add(1);
  Result<Secret> out = crypto::Argon2id(ByteView(work.data(), work.size()), salt,
                                        crypto::Argon2Cost{cost.t, cost.m, cost.p}, kHashLen);
  // `work` wipes itself here.
  return out ? std::move(*out) : Secret();
}

PauseState pauseState(const LockCfg& lock) {
  return {lock.Fails, lock.Until, lock.Wait, lock.Boot, lock.Mono};
}

void setPause(LockCfg& lock, const PauseState& p) {
  lock.Fails = p.Fails;
  lock.Until = p.Until;
  lock.Wait = p.Wait;
  lock.Boot = p.Boot;
  lock.Mono = p.Mono;
}

int64_t countFailure(LockCfg& lock, const std::string& boot, int64_t mono_ms) {
  lock.Fails += 1;
  const int64_t wait = pinWait(lock.Fails);
  if (wait == 0) {
    // Boot and Mono may stay stale here, as pauseLeftAt reads them only while Wait is above zero.
    lock.Wait = 0;
    return 0;
  }
  lock.Until = 0;
  lock.Wait = wait;
  lock.Boot = boot;
  lock.Mono = mono_ms;
  return wait;
}

PauseLeft pauseLeftAt(LockCfg& lock, std::string_view boot, int64_t mono_ms, int64_t wall_ms) {
  if (lock.Wait > 0) {
    // Readings from different boots cannot be subtracted. A record with Wait 60,000 gives the full
    // 60,000 again, counted from the new reading.
    if (boot != lock.Boot || mono_ms < lock.Mono) {
      lock.Boot = std::string(boot);
      lock.Mono = mono_ms;
      return {std::min(lock.Wait, kMaxPauseMs), true};
    }
    const int64_t elapsed = mono_ms - lock.Mono;
    int64_t left = lock.Wait - elapsed;
    if (left <= 0) return {0, false};
    left = std::min(left, kMaxPauseMs);
    // Less than a second served is not written back, which spares saves; Mono stays put, so the
    // time is not lost. With Wait 30,000 and Mono 1,000, a reading of 1,500 leaves 29,500 and no
    // change, while 3,000 stores Wait 28,000 and Mono 3,000.
    if (elapsed < 1'000) return {left, false};
    lock.Wait = left;
    lock.Mono = mono_ms;
    return {left, true};
  }
  if (lock.Until > 0) {
    // The cap matters when the wall clock was set back, which would otherwise stretch the pause.
    // Until is cleared whatever is left, so the conversion happens once.
    int64_t left = std::min(lock.Until - wall_ms, kMaxPauseMs);
    lock.Until = 0;
    if (left <= 0) return {0, true};
    lock.Wait = left;
    lock.Boot = std::string(boot);
    lock.Mono = mono_ms;
    return {left, true};
  }
  return {0, false};
}

PinCost params(const LockCfg& lock) {
  PinCost c{lock.T, lock.M, lock.P};
  return c.zero() ? kMainPinCost : c;
}

PinCost dparams(const LockCfg& lock) {
  PinCost c{lock.DT, lock.DM, lock.DP};
  return c.zero() ? duressDefaults() : c;
}

// Reads the record without locking, so the caller must hold whatever guards it; the result can
// then be used after that lock is released.
PinRef refOf(const LockCfg& lock) {
  PinRef r;
  r.salt = lock.Salt;
  r.hash = Secret(ByteView(lock.Hash));
  r.main = params(lock);
  r.dhash = Secret(ByteView(lock.DHash));
  r.dsalt = lock.DHash.empty() ? crypto::Rand(kPinSaltLen) : lock.DSalt;
  r.duress = dparams(lock);
  return r;
}

std::pair<bool, bool> PinRef::match(std::string_view pin) const {
  if (!validPIN(pin)) return {false, false};
  Secret got = pinHashP(pin, salt, main);
  // Both hashes are computed before either is compared, so the time taken does not tell which PIN
  // was entered.
  Secret dgot = pinHashP(pin, dsalt, duress);
  auto same = [](const Secret& stored, const Secret& computed) {
    // An empty side means no stored hash or a refused hash run. Two empty values would compare
    // equal, so they are ruled out first.
    return !stored.empty() && !computed.empty() &&
           ConstantTimeEqual(ByteView(stored.data(), stored.size()), ByteView(computed.data(), computed.size()));
  };
  // Both computed hashes wipe themselves on the way out.
  return {same(hash, got), same(dhash, dgot)};
}

void wipeHashes(LockCfg& lock) {
  SecureWipe(lock.Hash);
  SecureWipe(lock.DHash);
}

}  // namespace zelvo::engine
