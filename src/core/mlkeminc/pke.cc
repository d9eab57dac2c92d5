/*
 * Encrypts and decrypts one 32-byte message with polynomial vectors. pkeEncrypt1 samples the
 * randomness and writes ct1; pkeEncrypt2 takes the r̂ and e2 it hands back and adds the message to
 * form ct2. pkeEncrypt chains the two, while pkeDecrypt subtracts the product of ŝ and u from v
 * and rounds away the remaining noise.
 */
#include "core/mlkeminc/pke.h"

#include "core/mlkeminc/codec.h"
#include "core/mlkeminc/wipe.h"

namespace zelvo::core::mlkeminc {

void pkeEncrypt1(const NttMatrix& a, std::span<const uint8_t, kSeedHalfBytes> r,
                 std::span<uint8_t, kCt1Bytes> ct1, NttVector& rHat, RingElement& e2) {
  // A separate loop, since every row of the product below needs all of r̂.
  for (int i = 0; i < kK; ++i) {
    RingElement y = samplePolyCBD(r, static_cast<uint8_t>(i));
    WipeOnExit wipeY(y);
    rHat[i] = ntt(y);
  }
  for (int i = 0; i < kK; ++i) {
    RingElement e1 = samplePolyCBD(r, static_cast<uint8_t>(kK + i));
    WipeOnExit wipeE1(e1);
    // Column i of Â: the transposed matrix.
    NttElement sum = nttInnerProduct({&a[i], &a[kK + i], &a[2 * kK + i]}, rHat);
    WipeOnExit wipeSum(sum);
    RingElement u = inverseNTT(sum);
    WipeOnExit wipeU(u);
    u = polyAdd(u, e1);
    ringCompressAndEncode10(u, ct1.subspan(i * kPoly10Bytes).first<kPoly10Bytes>());
  }
  // Counters 0 to kK − 1 went to r̂ and kK to 2·kK − 1 to e1, so 2·kK is the first unused one.
  e2 = samplePolyCBD(r, 2 * kK);
}

void pkeEncrypt2(const NttVector& t, const NttVector& rHat, const RingElement& e2,
                 std::span<const uint8_t, kMessageBytes> m, std::span<uint8_t, kCt2Bytes> ct2) {
  NttElement sum = nttInnerProduct({&t[0], &t[1], &t[2]}, rHat);
  WipeOnExit wipeSum(sum);
  RingElement v = inverseNTT(sum);
  WipeOnExit wipeV(v);
  RingElement mu = ringDecodeAndDecompress1(m);
  WipeOnExit wipeMu(mu);
  // A message bit of 1 adds 1665, about q/2, which is as far from 0 as a value modulo q can be.
  v = polyAdd(polyAdd(v, e2), mu);
  ringCompressAndEncode4(v, ct2);
}

void pkeEncrypt(const EncryptionKey& ek, std::span<const uint8_t, kMessageBytes> m,
                std::span<const uint8_t, kSeedHalfBytes> r, std::span<uint8_t, kCiphertextBytes> ct) {
  NttVector rHat;
  WipeOnExit wipeRHat(rHat);
  RingElement e2;
  WipeOnExit wipeE2(e2);
  pkeEncrypt1(ek.a, r, ct.first<kCt1Bytes>(), rHat, e2);
  pkeEncrypt2(ek.t, rHat, e2, m, ct.last<kCt2Bytes>());
}

void pkeDecrypt(const DecryptionKey& dk, std::span<const uint8_t, kCiphertextBytes> ct,
                std::span<uint8_t, kMessageBytes> m) {
  NttVector uHat;
  for (int i = 0; i < kK; ++i) {
    // û comes from the ciphertext alone, so it is not wiped, unlike the values below that involve
    // ŝ.
    uHat[i] = ntt(ringDecodeAndDecompress10(ct.subspan(i * kPoly10Bytes).first<kPoly10Bytes>()));
  }
  NttElement sum = nttInnerProduct({&dk.s[0], &dk.s[1], &dk.s[2]}, uHat);
  WipeOnExit wipeSum(sum);
  RingElement w = inverseNTT(sum);
  WipeOnExit wipeW(w);
  w = polySub(ringDecodeAndDecompress4(ct.last<kCt2Bytes>()), w);
  // Rounds each coefficient to a bit: 833 to 2496 give 1, the rest 0. A 1 sent as 1665 thus
  // survives noise of up to 831 either way.
  ringCompressAndEncode1(w, m);
}

}  // namespace zelvo::core::mlkeminc
