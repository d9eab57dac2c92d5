#include "crypto/mldsa65_sample.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/secret.h"
#include "crypto/keccak.h"
#include "crypto/mldsa65_encoding.h"

namespace zelvo::crypto::mldsa {
namespace {

// Five SHAKE128 blocks hold 280 candidates; fewer than 256 of them survive
// with probability far below 2^-100, so the refill below almost never runs.
constexpr size_t kMatrixBlocks = 5;
static_assert(Shake128::kRate % 3 == 0);

void RejNttPoly(Poly& a, const uint8_t seed[kSeedBytes + 2]) {
  Shake128 xof;
  xof.Absorb(ByteView(seed, kSeedBytes + 2));
  uint8_t buf[kMatrixBlocks * Shake128::kRate];
  xof.Squeeze(buf);
  size_t filled = 0, len = sizeof buf;
  while (true) {
    // A block holds a whole number of three-byte candidates (168 = 56 * 3).
    // Each candidate adds at most one coefficient, so a batch no longer than
    // the coefficients still missing needs no bound check inside; the store
    // is unconditional and a rejected value is overwritten by the next.
    size_t pos = 0;
    while (filled < kN && pos < len) {
      const size_t batch = std::min((len - pos) / 3, kN - filled);
      for (size_t i = 0; i < batch; ++i, pos += 3) {
        const uint32_t v = buf[pos] | (buf[pos + 1] << 8) | ((buf[pos + 2] & 0x7F) << 16);
        a.c[filled] = static_cast<int32_t>(v);
        filled += v < static_cast<uint32_t>(kQ);
      }
    }
    if (filled == kN) return;
    len = Shake128::kRate;
    xof.Squeeze(std::span<uint8_t>(buf, len));
  }
}

// Two SHAKE256 blocks give 544 half-byte candidates; 256 of them are accepted
// (probability 9/16 each) in all but about one case in 10^5.
constexpr size_t kSecretBlocks = 2;

void RejBoundedPoly(Poly& a, const uint8_t seed[66]) {
  Shake256 xof;
  xof.Absorb(ByteView(seed, 66));
  uint8_t buf[kSecretBlocks * Shake256::kRate];
  // Every candidate is stored at the current count, and the count grows only
  // when it is accepted, so no branch looks at a value. A batch of bytes is
  // at most half the coefficients still missing (at least one byte), so the
  // count stays below 258 inside it and needs no check; a 257th coefficient
  // from the last byte is dropped, as the standard stops at 256. Store
  // positions and batch sizes depend only on how many candidates were
  // rejected, which says nothing about the accepted values.
  int32_t out[kN + 1];
  size_t count = 0;
  size_t len = sizeof buf;
  xof.Squeeze(buf);
  while (true) {
    size_t pos = 0;
    while (count < kN && pos < len) {
      const size_t batch = std::min(len - pos, std::max<size_t>(1, (kN - count) / 2));
      for (size_t i = 0; i < batch; ++i, ++pos) {
        const int32_t lo = buf[pos] & 0x0F, hi = buf[pos] >> 4;
        out[count] = kEta - lo;
        count += static_cast<uint32_t>(lo - 9) >> 31;  // lo < 9
        out[count] = kEta - hi;
        count += static_cast<uint32_t>(hi - 9) >> 31;
      }
    }
    if (count >= kN) break;
    len = Shake256::kRate;
    xof.Squeeze(std::span<uint8_t>(buf, len));
  }
  std::memcpy(a.c, out, sizeof a.c);
  SecureWipe(out, sizeof out);
  SecureWipe(buf, sizeof buf);
}

}  // namespace

void ExpandA(Matrix& a, std::span<const uint8_t, kSeedBytes> rho) {
  uint8_t seed[kSeedBytes + 2];
  std::memcpy(seed, rho.data(), kSeedBytes);
  for (size_t r = 0; r < kK; ++r) {
    for (size_t s = 0; s < kL; ++s) {
      seed[kSeedBytes] = static_cast<uint8_t>(s);
      seed[kSeedBytes + 1] = static_cast<uint8_t>(r);
      RejNttPoly(a[r][s], seed);
    }
  }
}

void ExpandS(PolyVec<kL>& s1, PolyVec<kK>& s2, std::span<const uint8_t, 64> rho_prime) {
  uint8_t seed[66];
  std::memcpy(seed, rho_prime.data(), 64);
  for (size_t r = 0; r < kL + kK; ++r) {
    seed[64] = static_cast<uint8_t>(r);
    seed[65] = static_cast<uint8_t>(r >> 8);
    RejBoundedPoly(r < kL ? s1[r] : s2[r - kL], seed);
  }
  SecureWipe(seed, sizeof seed);
}

void ExpandMask(PolyVec<kL>& y, std::span<const uint8_t, 64> rho_double_prime, uint16_t kappa) {
  uint8_t seed[66];
  std::memcpy(seed, rho_double_prime.data(), 64);
  uint8_t buf[kZPackedBytes];
  for (size_t r = 0; r < kL; ++r) {
    const uint16_t counter = static_cast<uint16_t>(kappa + r);
    seed[64] = static_cast<uint8_t>(counter);
    seed[65] = static_cast<uint8_t>(counter >> 8);
    Shake256 xof;
    xof.Absorb(seed);
    xof.Squeeze(buf);
    UnpackZ(y[r], buf);
  }
  SecureWipe(seed, sizeof seed);
  SecureWipe(buf, sizeof buf);
}

void SampleInBall(Poly& c, std::span<const uint8_t, kCTildeBytes> c_tilde) {
  Shake256 xof;
  xof.Absorb(c_tilde);
  uint8_t buf[Shake256::kRate];
  xof.Squeeze(buf);
  uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= static_cast<uint64_t>(buf[i]) << (8 * i);
  size_t pos = 8;
  std::memset(c.c, 0, sizeof c.c);
  for (int32_t i = kN - kTau; i < static_cast<int32_t>(kN); ++i) {
    int32_t j;
    do {  // rejection sampling of j <= i
      if (pos == sizeof buf) {
        xof.Squeeze(buf);
        pos = 0;
      }
      j = buf[pos++];
    } while (j > i);
    const int32_t sign = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
    // c_i <- c_j; c_j <- sign, touching every position below i alike.
    int32_t old_cj = 0;
    for (int32_t t = 0; t < i; ++t) {
      const int32_t hit = ((t ^ j) - 1) >> 31;  // all ones when t == j
      old_cj |= c.c[t] & hit;
      c.c[t] = (c.c[t] & ~hit) | (sign & hit);
    }
    const int32_t at_i = ((i ^ j) - 1) >> 31;
    c.c[i] = (old_cj & ~at_i) | (sign & at_i);
  }
  SecureWipe(buf, sizeof buf);
}

}  // namespace zelvo::crypto::mldsa
