// A key chip in memory over OpenSSL RSA-2048, with the faults the key code
// must survive: a chip that is absent, down (unreachable), cleared (every
// key gone), whose key creation or deletion fails a number of times, and a
// lockout counter that wrong authorisations of PIN keys raise.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/keys/chip.h"

namespace zelvo::desktop::keys::testing {

class FakeChipHost final : public ChipHost {
 public:
  struct Key {
    Bytes auth;    // empty for a key-encryption key's key
    bool noDA = false;
  };
  // Switches and counters, read and set by tests between calls.
  struct State {
    bool present = true;
    bool down = false;
    int createFails = 0;     // the next this many creations fail
    int deleteFails = 0;     // the next this many deletions fail
    int lockoutThreshold = 0;  // 0: no lockout
    int failedAuths = 0;
    int creates = 0;
    std::map<std::string, Key> keys;
  };

  FakeChipHost();
  bool Present() override;
  Result<std::unique_ptr<Chip>> Open() override;

  // Every key gone, as after the TPM was cleared.
  void Clear();
  State& state() { return *state_; }
  std::mutex& mu() { return state_->mu; }

 private:
  struct Shared : State {
    std::mutex mu;
  };
  std::shared_ptr<Shared> state_;
  friend class FakeChip;
};

}  // namespace zelvo::desktop::keys::testing
