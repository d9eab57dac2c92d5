/*
 * Encrypts the master key under the layer secret and then wraps the result with the host vault;
 * opening runs the same two steps backwards. The class does this for the store with the secret it
 * holds, while the free functions apply the same steps to the stored key with a secret passed in.
 * During a change of secret, the old one travels encrypted under the new one, dataS finds out
 * which of the two the folder uses, and rekeyDisk changes the disk first and the layer last.
 */
#include "webhost/layer_vault.h"

#include <algorithm>

#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"
#include "webhost/errors.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

constexpr std::string_view kBlobMagic = "ZLS1";
// The labels are bound in as associated data, so a sealed Prev does not open as a layer blob, even
// under the same key.
constexpr std::string_view kLayerLabel = "zelvo-web-layer";
constexpr std::string_view kPrevLabel = "zelvo-desk-prev";
constexpr size_t kNonce = crypto::kAeadNonceSize;

Bytes sealUnder(const Secret& key, ByteView plain, std::string_view label) {
  // A new nonce for each call, because one secret may seal many times and AES-GCM must not repeat
  // a nonce under a key. It is stored in front for the opening side.
  Bytes nonce = crypto::Rand(kNonce);
  Bytes sealed = crypto::Seal(key, nonce, plain, AsBytes(label));
  return Concat(nonce, sealed);
}

// The master key of a layer blob under `secret`; err.core.vault when it
// does not open.
Result<Secret> openBlob(const Secret& secret, ByteView blob) {
  // Bytes 0 to 3 are the magic, 4 to 15 the nonce, and the ciphertext with its tag starts at 16.
  // Callers check isLayerBlob first, which guarantees more than 32 bytes, so the slices stay in
  // range.
  Result<Bytes> key = crypto::Open(secret, blob.subspan(4, kNonce), blob.subspan(4 + kNonce), AsBytes(kLayerLabel));
  if (!key) return Fail(core::ErrVault());
  return Secret(std::move(*key));
}

Result<Bytes> wrapUnder(store::Vault& base, const Secret& secret, ByteView key) {
  Bytes blob = Concat(AsBytes(kBlobMagic), sealUnder(secret, key, kLayerLabel));
  return base.Wrap(blob);
}

}  // namespace

Secret nameKeyOf(const Secret& secret) { return crypto::HKDF(secret, {}, "zelvo-idb-names", 32); }

bool isLayerBlob(ByteView unwrapped) {
  // The length test keeps a bare 32-byte master key that happens to begin with the magic from
  // being taken for a blob. A blob around such a key has 4 + 12 + 32 + 16 = 64 bytes.
  return unwrapped.size() > 32 && AsString(unwrapped.first(4)) == kBlobMagic;
}

Secret LayerVault::secret() const {
  std::lock_guard lock(mu_);
  return s_;
}

void LayerVault::set(const Secret& secret) {
  std::lock_guard lock(mu_);
  s_ = secret;
}

void LayerVault::forget() {
  std::lock_guard lock(mu_);
  s_.Wipe();
}

Secret LayerVault::nameKey() const {
  // One copy serves both the check and the derivation, so a forget() in between cannot leave an
  // empty secret to derive from.
  Secret s = secret();
  if (s.empty()) return {};
  return nameKeyOf(s);
}

Result<Bytes> LayerVault::Wrap(ByteView key) {
  Secret s = secret();
  if (s.empty()) return Fail(ErrLocked());
  return wrapUnder(base_, s, key);
}

Result<Secret> LayerVault::Unwrap(ByteView wrapped) {
  Result<Secret> inner = base_.Unwrap(wrapped);
  if (!inner) return Fail(inner.error());
  if (!isLayerBlob(*inner)) return inner;
  Secret s = secret();
  if (s.empty()) return Fail(ErrLocked());
  return openBlob(s, *inner);
}

Status migrateKey(store::Disk& disk, store::Vault& base, LayerVault& layer) {
  Result<std::optional<Bytes>> stored = disk.Read(store::kWrappedKeyName);
  if (!stored) return Fail(stored.error());
  if (!*stored) return {};
  Result<Secret> inner = base.Unwrap(**stored);
  // A key that is already layered is left alone, so a repeated call writes nothing.
  if (!inner || isLayerBlob(*inner)) return {};
  Result<Bytes> wrapped = layer.Wrap(*inner);
  if (!wrapped) return Fail(wrapped.error());
  return disk.Write(store::kWrappedKeyName, *wrapped);
}

bool keyUnder(store::Disk& disk, store::Vault& base, const Secret& secret) {
  Result<std::optional<Bytes>> stored = disk.Read(store::kWrappedKeyName);
  if (!stored || !*stored) return true;
  Result<Secret> inner = base.Unwrap(**stored);
  if (!inner || !isLayerBlob(*inner)) return false;
  return openBlob(secret, *inner).has_value();
}

Result<Secret> dataS(store::Disk& disk, store::Vault& base, const LockRec& rec, const Secret& secret) {
  // With Prev present, the re-keying may or may not have reached the disk, and the stored key
  // settles which. Without Prev the disk is not read at all.
  if (!rec.Prev.empty() && !keyUnder(disk, base, secret)) return openPrev(secret, rec.Prev);
  return secret;
}

Bytes sealPrev(const Secret& new_secret, const Secret& old_secret) {
  return sealUnder(new_secret, old_secret, kPrevLabel);
}

Result<Secret> openPrev(const Secret& new_secret, ByteView prev) {
  // Tested before slicing, since first(12) needs that many bytes.
  if (prev.size() < kNonce + crypto::kAeadTagSize) return Fail(ErrBadRec());
  Result<Bytes> old = crypto::Open(new_secret, prev.first(kNonce), prev.subspan(kNonce), AsBytes(kPrevLabel));
  if (!old) return Fail(old.error());
  return Secret(std::move(*old));
}

Status rekeyDisk(const std::shared_ptr<store::Disk>& disk, store::Vault& base, LayerVault& layer,
                 const Secret& old_secret, const Secret& new_secret) {
  if (!disk) return Fail(ErrNoUnseal());
  // A secret of another size would be no key at all for the cipher.
  if (old_secret.size() != 32 || new_secret.size() != 32) return Fail(ErrNoUnseal());
  Result<std::optional<Bytes>> stored = disk->Read(store::kWrappedKeyName);
  if (!stored) return Fail(stored.error());
  std::optional<Bytes> rewrapped;
  if (*stored) {
    Result<Secret> inner = base.Unwrap(**stored);
    if (!inner) return Fail(inner.error());
    Secret master;
    if (isLayerBlob(*inner)) {
      Result<Secret> opened = openBlob(old_secret, *inner);
      if (!opened) return Fail(opened.error());
      master = std::move(*opened);
    } else {
      // An older key without a layer gains one here, so old_secret plays no part in opening it.
      master = std::move(*inner);
    }
    Result<Bytes> wrapped = wrapUnder(base, new_secret, master);
    if (!wrapped) return Fail(wrapped.error());
    rewrapped = std::move(*wrapped);
  }
  if (auto* web = dynamic_cast<WebDisk*>(disk.get())) {
    // Record names depend on the secret too, so they change together with the key. Without a
    // stored key, the names alone are moved.
    if (Status s = web->Rekey(nameKeyOf(new_secret), rewrapped); !s) return s;
  } else if (rewrapped) {
    if (Status s = disk->Write(store::kWrappedKeyName, *rewrapped); !s) return s;
  }
  // Comes last so that, while the disk work can still fail, the layer goes on wrapping under the
  // secret the folder uses.
  layer.set(new_secret);
  return {};
}

}  // namespace zelvo::webhost
