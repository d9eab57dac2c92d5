/*
 * Parses, encodes and encapsulates to a public key held in expanded form. Parsing decodes the key
 * vector, then derives the hash and the matrix once, so each encapsulation reuses them.
 * Encapsulate draws a random message and passes it to EncapsulateWith, which runs both encryption
 * steps in a row.
 */
#include "core/mlkeminc/encapsulation_key.h"

#include <algorithm>

#include "core/mlkeminc/errors.h"
#include "crypto/random.h"
#include "core/mlkeminc/wipe.h"
#include "crypto/keccak.h"

namespace zelvo::core::mlkeminc {

zelvo::Bytes EncapsulationKey768::Bytes() const {
  zelvo::Bytes out(kEncapsulationKeyBytes);
  encodeKeyVector(ek_.t, std::span(out).first<kKeyVectorBytes>());
  std::copy(rho_.begin(), rho_.end(), out.begin() + kKeyVectorBytes);
  return out;
}

zelvo::Bytes EncapsulationKey768::Header() const { return Concat(rho_, h_); }

Encapsulation EncapsulationKey768::Encapsulate() const {
  std::array<uint8_t, kMessageBytes> m;
  WipeOnExit wipeM(m);
  crypto::Rand(m);
  // The dereference needs no check: EncapsulateWith fails only on a wrong length, and m has
  // exactly kMessageBytes.
  return *EncapsulateWith(m);
}

Result<Encapsulation> EncapsulationKey768::EncapsulateWith(ByteView m) const {
  if (m.size() != kMessageBytes) return Fail(ErrMessageLength());
  const auto msg = m.first<kMessageBytes>();
  Encapsulation out{zelvo::Bytes(kCiphertextBytes), Secret(kSharedSecretBytes)};
  NttVector rHat;
  WipeOnExit wipeRHat(rHat);
  RingElement e2;
  WipeOnExit wipeE2(e2);
  // The same two steps as Encaps1 and Encaps2, so both paths give the same
  // ciphertext by construction.
  auto ct = std::span(out.ciphertext);
  // Must run before pkeEncrypt2, which reads the rHat and e2 filled here.
  kemEncaps1(ek_.a, h_, msg, ct.first<kCt1Bytes>(), out.sharedSecret.span().first<kSharedSecretBytes>(), rHat,
             e2);
  pkeEncrypt2(ek_.t, rHat, e2, msg, ct.last<kCt2Bytes>());
  return out;
}

Result<EncapsulationKey768> ParseEncapsulationKey(ByteView bytes) {
  if (bytes.size() != kEncapsulationKeyBytes) return Fail(ErrEncapsulationKey());
  EncapsulationKey768 key;
  if (!decodeKeyVector(bytes.first<kKeyVectorBytes>(), key.ek_.t)) return Fail(ErrEncapsulationKey());
  std::copy(bytes.begin() + kKeyVectorBytes, bytes.end(), key.rho_.begin());
  // Hashing the input equals hashing Bytes(), because the 12-bit encoding of accepted values is
  // unique.
  key.h_ = crypto::Sha3_256(bytes);
  key.ek_.a = expandMatrix(key.rho_);
  return key;
}

}  // namespace zelvo::core::mlkeminc
