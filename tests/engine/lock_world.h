// The PIN tests' world: small Argon2id costs for new PIN hashes (the real
// costs are run once, in its own test and the benchmark), a boot clock the
// test moves by hand, and the engine world's clock, disk and relay.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/lock/lock.h"
#include "engine/views_world.h"

namespace zelvo::engine::testing {

// A boot clock the test sets: its key and its reading in ms.
class ManualBoot final : public BootClock {
 public:
  BootReading Read() const override {
    std::lock_guard lock(mu_);
    return {key_, std::chrono::milliseconds(ms_)};
  }
  void Advance(int64_t ms) {
    std::lock_guard lock(mu_);
    ms_ += ms;
  }
  void Set(std::string key, int64_t ms) {
    std::lock_guard lock(mu_);
    key_ = std::move(key);
    ms_ = ms;
  }

 private:
  mutable std::mutex mu_;
  std::string key_ = "boot-1";
  int64_t ms_ = 1'000'000;
};

inline constexpr PinCost kTestCost{1, 8, 1};
inline constexpr char kPin[] = "123456";
inline constexpr char kOther[] = "654321";
inline constexpr char kDuressPin[] = "1111111111";

// Small costs and a manual boot clock for as long as it lives; the
// defaults come back after.
class TestPinSettings {
 public:
  TestPinSettings() {
    SetMainPinCost(kTestCost);
    SetDuressCost(kTestCost);
    SetBootClock(boot_);
  }
  ~TestPinSettings() {
    SetPinHashHook(nullptr);
    SetBootClock(nullptr);
    SetDuressCost({});
    SetMainPinCost({});
  }
  TestPinSettings(const TestPinSettings&) = delete;
  TestPinSettings& operator=(const TestPinSettings&) = delete;

 protected:
  std::shared_ptr<ManualBoot> boot_ = std::make_shared<ManualBoot>();
};

class LockWorld : public ViewsWorld, protected TestPinSettings {
 protected:
  LockCfg Lock() {
    std::optional<LockCfg> l = Live().Lock;
    EXPECT_TRUE(l.has_value());
    return l.value_or(LockCfg{});
  }
  // The lock record as stored in "prefs".
  std::optional<LockCfg> Stored() {
    Prefs p;
    auto st = OpenStore();
    EXPECT_TRUE(st && st->Get("prefs", p).has_value());
    return p.Lock;
  }
  void WithPIN(std::string_view pin = kPin) { ASSERT_TRUE(e_->SetPIN("", pin)); }
};

}  // namespace zelvo::engine::testing
