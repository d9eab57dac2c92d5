// A PIN keeper in memory for tests of everything that keeps the lock record.
// A PIN seal is "ZLT1" (as a chip keeper) or "ZLA1" (as a keeper without
// one), an 8-byte seal number, a nonce and the secret under a key of the PIN;
// a biometric seal is "ZLH1" and its number. The keeper remembers which
// seals it made and which it was told to drop, so a test can prove that no
// seal was left behind, and it can be told to fail, or to run a step of the
// test while it seals (to move the record under the sealer's feet).
// Safe for concurrent use.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "webhost/keeper.h"

namespace zelvo::webhost::testkit {

class FakeKeeper final : public Keeper {
 public:
  explicit FakeKeeper(bool chip) : chip_(chip) {}

  // Settings a test changes at any time.
  std::atomic<bool> can_bio{false};
  std::atomic<bool> fail_seal_pin{false};
  std::atomic<bool> fail_seal_bio{false};
  // How many times a PIN was tried against its seal (OpenPIN calls).
  std::atomic<int> pin_opens{0};
  // Run inside SealPIN, before it returns (with no lock of the keeper held).
  std::function<void()> while_sealing;
  // Whether this keeper now counts as the chip keeper (changes Current).
  void SetChip(bool chip) { chip_ = chip; }

  // Seals made and not dropped yet.
  std::set<Bytes> Live() const;
  int Drops() const;
  // The error SealPIN and SealBio give when told to fail.
  static const Error& ErrSealFailed();

  bool CanBio() override { return can_bio; }
  bool Chip() override { return chip_; }
  bool Current(ByteView record) override;
  void Drop(ByteView record) override;
  int MinPIN() override { return chip_ ? 6 : 10; }
  Result<Secret> OpenBio(ByteView record) override;
  Result<Secret> OpenPIN(ByteView record, std::string_view pin) override;
  Result<Bytes> SealBio(const Secret& secret) override;
  Result<Bytes> SealPIN(const Secret& secret, std::string_view pin) override;

 private:
  Bytes seal(std::string_view magic, const Secret& secret, std::string_view pin);
  Result<Secret> open(ByteView record, std::string_view pin);

  std::atomic<bool> chip_;
  mutable std::mutex mu_;
  std::set<Bytes> live_;
  int drops_ = 0;
};

}  // namespace zelvo::webhost::testkit
