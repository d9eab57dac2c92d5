// The Keccak-f[1600] sponge: SHA3-256, SHA3-512, SHAKE128 and SHAKE256
// (FIPS 202). Unlike OpenSSL 3.0, a SHAKE here can be squeezed any number of
// times, which the lattice schemes need to sample their matrices.
//
// A sponge holds secret-dependent state and wipes it when destroyed. A single
// sponge is not safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace zelvo::crypto {

// The permutation on 25 little-endian lanes.
void KeccakF1600(uint64_t state[25]);

class Sponge {
 public:
  // `rate` in bytes (168 for SHAKE128, 136 for SHAKE256 and SHA3-256, 72 for
  // SHA3-512); `domain` is the padding's first byte (0x1F SHAKE, 0x06 SHA3).
  Sponge(size_t rate, uint8_t domain) : rate_(rate), domain_(domain) {}
  ~Sponge();
  Sponge(const Sponge&) = default;
  Sponge& operator=(const Sponge&) = default;

  // Absorbs more input. Requires: nothing has been squeezed yet.
  void Absorb(ByteView in);
  // Squeezes the next out.size() bytes; the first call ends the input.
  void Squeeze(std::span<uint8_t> out);

  size_t rate() const { return rate_; }

 private:
  void finish();

  uint64_t state_[25] = {};
  size_t rate_;
  size_t pos_ = 0;  // bytes absorbed into, or squeezed from, the current block
  uint8_t domain_;
  bool squeezing_ = false;
};

struct Shake128 : Sponge {
  static constexpr size_t kRate = 168;
  Shake128() : Sponge(kRate, 0x1F) {}
};

struct Shake256 : Sponge {
  static constexpr size_t kRate = 136;
  Shake256() : Sponge(kRate, 0x1F) {}
};

std::array<uint8_t, 32> Sha3_256(ByteView in);
std::array<uint8_t, 64> Sha3_512(ByteView in);

}  // namespace zelvo::crypto
