/*
 * Packs the key-encryption key into one blob and unpacks it again; magic and label must be the
 * same on both sides.
 */
#include "desktop/keys/protector.h"

#include "crypto/aead.h"
#include "crypto/random.h"
#include "desktop/keys/kek_vault.h"
#include "desktop/keys/key_errors.h"

namespace zelvo::desktop::keys {

Bytes sealWithProtector(std::string_view magic, const Secret& protector, const Secret& kek) {
  // Drawn anew for each seal, since AES-GCM must not repeat a nonce under one key.
  Bytes nonce = crypto::Rand(crypto::kAeadNonceSize);
  return Concat(AsBytes(magic), nonce, crypto::Seal(protector, nonce, kek, AsBytes(kKekLabel)));
}

Result<Secret> openWithProtector(std::string_view magic, const Secret& protector, ByteView blob) {
  size_t head = magic.size() + crypto::kAeadNonceSize;
  // The length is tested before the blob is cut up: with a 4-byte magic it needs at least 4 + 12 +
  // 16 = 32 bytes.
  if (blob.size() < head + crypto::kAeadTagSize || AsString(blob.first(magic.size())) != magic ||
      protector.size() != crypto::kAeadKeySize) {
    return Fail(ErrKekGone());
  }
  Result<Bytes> kek = crypto::Open(protector, blob.subspan(magic.size(), crypto::kAeadNonceSize),
                                   blob.subspan(head), AsBytes(kKekLabel));
  if (!kek) return Fail(ErrKekGone());
  return Secret(std::move(*kek));
}

}  // namespace zelvo::desktop::keys
