/*
 * Adds hashing and re-encryption around the public-key encryption in pke.h. Encapsulation and
 * decapsulation both hash message ‖ h into a shared secret and encryption randomness, so
 * recovering the same message reproduces the same secret and ciphertext. kemDecaps relies on this:
 * it encrypts the recovered message again and compares the result with what it received.
 */
#include "core/mlkeminc/kem.h"

#include <algorithm>
#include <cstring>

#include "core/mlkeminc/codec.h"
#include "core/mlkeminc/wipe.h"
#include "crypto/keccak.h"

namespace zelvo::core::mlkeminc {
namespace {

// All ones when the two byte strings are equal, else zero, without a branch
// on their contents. The barrier keeps the compiler from turning the mask
// back into a comparison and a jump.
uint8_t equalMask(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Differences gather in the low byte. With diff = 0, diff − 1 wraps to 0xFFFFFFFF, the shift
  // gives 1 and the result is 0xFF; with diff = 5, 4 >> 31 is 0 and so is the result. The loop
  // follows a's length, so b must be at least as long.
  uint32_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  __asm__("" : "+r"(diff));
  // diff is 0..255: diff − 1 has its top bit set exactly when diff is 0.
  return static_cast<uint8_t>(0 - ((diff - 1) >> 31));
}

}  // namespace

void encodeKeyVector(const NttVector& t, std::span<uint8_t, kKeyVectorBytes> out) {
  for (int i = 0; i < kK; ++i) polyByteEncode(t[i], out.subspan(i * kPolyBytes).first<kPolyBytes>());
}

bool decodeKeyVector(std::span<const uint8_t, kKeyVectorBytes> in, NttVector& t) {
  bool ok = true;
  // The &= does not short-circuit, so each of the kK polynomials is decoded even after an earlier
  // one has failed.
  for (int i = 0; i < kK; ++i) ok &= polyByteDecode(in.subspan(i * kPolyBytes).first<kPolyBytes>(), t[i]);
  return ok;
}

void kemKeyGen(std::span<const uint8_t, 32> d, Bytes32& rho, Bytes32& h, EncryptionKey& ek,
               DecryptionKey& dk) {
  uint8_t input[33];
  WipeOnExit wipeInput(input);
  std::memcpy(input, d.data(), 32);
  input[32] = kK;  // the domain separation of the final standard
  std::array<uint8_t, 64> g = crypto::Sha3_512(input);
  WipeOnExit wipeG(g);
  std::copy_n(g.begin(), 32, rho.begin());
  const auto sigma = std::span<const uint8_t, 64>(g).last<32>();

  ek.a = expandMatrix(rho);
  // The sampling counter is i here and kK + i for the errors below, so no two polynomials drawn
  // from σ share a counter.
  for (int i = 0; i < kK; ++i) {
    RingElement s = samplePolyCBD(sigma, static_cast<uint8_t>(i));
    WipeOnExit wipeS(s);
    dk.s[i] = ntt(s);
  }
  for (int i = 0; i < kK; ++i) {
    RingElement e = samplePolyCBD(sigma, static_cast<uint8_t>(kK + i));
    WipeOnExit wipeE(e);
    NttElement eHat = ntt(e);
    WipeOnExit wipeEHat(eHat);
    // Row i of Â times ŝ.
    ek.t[i] = polyAdd(nttInnerProduct({&ek.a[kK * i], &ek.a[kK * i + 1], &ek.a[kK * i + 2]}, dk.s), eHat);
  }

  // Holds only public data, t̂ ‖ ρ, so it is not wiped. The layout must match
  // EncapsulationKey768::Bytes(), or both sides would compute different h.
  uint8_t encoded[kEncapsulationKeyBytes];
  encodeKeyVector(ek.t, std::span(encoded).first<kKeyVectorBytes>());
  std::copy(rho.begin(), rho.end(), encoded + kKeyVectorBytes);
  h = crypto::Sha3_256(encoded);
}

void kemEncaps1(const NttMatrix& a, std::span<const uint8_t, 32> h, std::span<const uint8_t, kMessageBytes> m,
                std::span<uint8_t, kCt1Bytes> ct1, std::span<uint8_t, kSharedSecretBytes> key, NttVector& rHat,
                RingElement& e2) {
  uint8_t input[64];
  WipeOnExit wipeInput(input);
  std::memcpy(input, m.data(), 32);
  std::memcpy(input + 32, h.data(), 32);
  std::array<uint8_t, 64> g = crypto::Sha3_512(input);
  WipeOnExit wipeG(g);
  // The first 32 bytes become the shared secret and the last 32 the encryption randomness;
  // kemDecaps must split g the same way.
  std::copy_n(g.begin(), 32, key.begin());
  pkeEncrypt1(a, std::span<const uint8_t, 64>(g).last<32>(), ct1, rHat, e2);
}

void kemDecaps(const DecryptionKey& dk, const EncryptionKey& ek, std::span<const uint8_t, 32> h,
               std::span<const uint8_t, 32> z, std::span<const uint8_t, kCiphertextBytes> ct,
               std::span<uint8_t, kSharedSecretBytes> key) {
  uint8_t input[64];  // m′ ‖ h
  WipeOnExit wipeInput(input);
  pkeDecrypt(dk, ct, std::span(input).first<32>());
  std::memcpy(input + 32, h.data(), 32);
  std::array<uint8_t, 64> g = crypto::Sha3_512(input);  // K′ ‖ r′
  WipeOnExit wipeG(g);

  uint8_t rejected[kSharedSecretBytes];  // K̄ = J(z ‖ c)
  WipeOnExit wipeRejected(rejected);
  // Computed for every ciphertext, before the comparison, so the work done does not reveal whether
  // the ciphertext is rejected.
  crypto::Shake256 j;
  j.Absorb(z);
  j.Absorb(ct);
  j.Squeeze(rejected);

  uint8_t again[kCiphertextBytes];
  WipeOnExit wipeAgain(again);
  pkeEncrypt(ek, std::span<const uint8_t>(input).first<32>(), std::span<const uint8_t, 64>(g).last<32>(), again);

  const uint8_t keep = equalMask(ct, again);
  for (size_t i = 0; i < kSharedSecretBytes; ++i) {
    // With keep = 0xFF this takes g[i], with keep = 0 it takes rejected[i]; both are read either
    // way.
    key[i] = static_cast<uint8_t>((g[i] & keep) | (rejected[i] & ~keep));
  }
}

}  // namespace zelvo::core::mlkeminc
