/*
 * Wraps store keys with AES-GCM under one key-encryption key, the random nonce travelling in front
 * of the ciphertext so that Unwrap can split it off.
 */
#include "desktop/keys/kek_vault.h"

#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/random.h"

namespace zelvo::desktop::keys {

Result<Secret> KekVault::Unwrap(ByteView wrapped) {
  // A 12-byte nonce and a 16-byte tag make 28 bytes the shortest wrap, that of an empty key.
  if (kek_.size() != crypto::kAeadKeySize || wrapped.size() <= 27) return Fail(core::ErrVault());
  Result<Bytes> key = crypto::Open(kek_, wrapped.first(crypto::kAeadNonceSize),
                                   wrapped.subspan(crypto::kAeadNonceSize), AsBytes(kKekLabel));
  if (!key) return Fail(core::ErrVault());
  return Secret(std::move(*key));
}

Result<Bytes> KekVault::Wrap(ByteView key) {
  if (kek_.size() != crypto::kAeadKeySize) return Fail(Error::New("wrapping key did not open the record"));
  // Fresh for each wrap: GCM breaks when a nonce repeats under one key.
  Bytes nonce = crypto::Rand(crypto::kAeadNonceSize);
  return Concat(nonce, crypto::Seal(kek_, nonce, key, AsBytes(kKekLabel)));
}

}  // namespace zelvo::desktop::keys
