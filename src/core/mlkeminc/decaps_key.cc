/*
 * Turns a 64-byte seed into a full key once, in NewDecapsKey, and answers later calls from the
 * stored results. The public half is copied or encoded from those fields, and Decaps hands them to
 * kemDecaps.
 */
#include "core/mlkeminc/decaps_key.h"

#include <algorithm>

#include "core/mlkeminc/errors.h"
#include "core/mlkeminc/sizes.h"

namespace zelvo::core::mlkeminc {

DecapsKey::~DecapsKey() {
  SecureWipe(d_);
  SecureWipe(z_);
  // The fields not wiped here, rho_, h_ and ek_, make up the public half.
  SecureWipe(&dk_, sizeof dk_);
}

Bytes DecapsKey::Header() const { return Concat(rho_, h_); }

Bytes DecapsKey::EKVector() const {
  Bytes out(kKeyVectorBytes);
  encodeKeyVector(ek_.t, std::span(out).first<kKeyVectorBytes>());
  return out;
}

EncapsulationKey768 DecapsKey::EncapsulationKey() const {
  EncapsulationKey768 key;
  key.rho_ = rho_;
  key.h_ = h_;
  key.ek_ = ek_;
  return key;
}

Result<Secret> DecapsKey::Decaps(ByteView ciphertext) const {
  if (ciphertext.size() != kCiphertextBytes) return Fail(ErrCiphertextLength());
  Secret key(kSharedSecretBytes);
  kemDecaps(dk_, ek_, h_, z_, ciphertext.first<kCiphertextBytes>(), key.span().first<kSharedSecretBytes>());
  return key;
}

Result<DecapsKey> NewDecapsKey(ByteView seed) {
  if (seed.size() != kSeedBytes) return Fail(ErrSeedLength());
  DecapsKey key;
  std::copy_n(seed.begin(), 32, key.d_.begin());
  // z plays no part in kemKeyGen; it matters only for the secret kemDecaps gives on rejection.
  std::copy_n(seed.begin() + 32, 32, key.z_.begin());
  kemKeyGen(key.d_, key.rho_, key.h_, key.ek_, key.dk_);
  return key;
}

}  // namespace zelvo::core::mlkeminc
