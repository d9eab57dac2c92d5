// The PIN keeper without a chip: the layer secret sealed under an Argon2id
// key of the PIN.
//
// Record "ZLA1" (integers big-endian): passes u32 ‖ memory KiB u32 ‖
// lanes u8 ‖ salt(16) ‖ nonce(12) ‖ AES-256-GCM(secret, AD "zelvo-desk-s").
// The key is Argon2id of the PIN's bytes with the salt "zelvo-desk-pin-v1/"
// ‖ salt, 32 bytes, at the record's own costs.
#pragma once

#include <cstdint>

#include "webhost/keeper.h"

namespace zelvo::desktop::keys {

class Argon2Keeper final : public webhost::Keeper {
 public:
  // Zero in any field means the desktop's costs: 3 passes, 262,144 KiB, 4
  // lanes. Tests give small costs.
  Argon2Keeper(uint32_t passes = 0, uint32_t memory_kib = 0, uint8_t lanes = 0);

  bool CanBio() override { return false; }
  bool Chip() override { return false; }
  // A record of at least 5 bytes beginning "ZLA1".
  bool Current(ByteView record) override;
  void Drop(ByteView) override {}
  int MinPIN() override { return 10; }
  Result<Secret> OpenBio(ByteView record) override;
  // err.lock.pin for a wrong PIN and for any malformed or altered record.
  // Costs outside passes 1-8, lanes 1-16, memory 8 × lanes to 1,048,576 KiB
  // and records shorter than 57 bytes are refused before any hashing, so a
  // planted record cannot make us hash for hours or run out of memory.
  Result<Secret> OpenPIN(ByteView record, std::string_view pin) override;
  Result<Bytes> SealBio(const Secret& secret) override;
  Result<Bytes> SealPIN(const Secret& secret, std::string_view pin) override;

 private:
  uint32_t passes_;
  uint32_t memory_kib_;
  uint8_t lanes_;
};

// How many Argon2id keys the keepers derived in this process (tests prove
// that a refused record costs no hashing).
int64_t ArgonKeyRuns();

}  // namespace zelvo::desktop::keys
