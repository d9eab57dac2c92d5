// The second key layer over the store's master key. The store keeps
// "key.wrapped" = host Wrap of the layer blob
//
//   "ZLS1" | nonce (12) | AES-256-GCM(master key, AD "zelvo-web-layer")
//
// under the 32-byte layer secret of the lock record (lock_rec.h), so the
// machine's key-encryption key alone does not open the store while the PIN
// lock seals that secret. The secret also gives the record folder's names
// key. Every buffer that held the layer secret, the names key or the master
// key is wiped as soon as it is no longer needed, on error paths too.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "store/disk.h"
#include "store/vault.h"
#include "webhost/lock_rec.h"

namespace zelvo::webhost {

// The names key of a layer secret: HKDF-SHA256 with an empty salt and the
// label "zelvo-idb-names", 32 bytes.
Secret nameKeyOf(const Secret& secret);

// A host-unwrapped "key.wrapped" that is a layer blob (longer than 32 bytes
// and beginning "ZLS1"); anything else is an older master key in the clear.
bool isLayerBlob(ByteView unwrapped);

// The layer as the store's vault, over the host vault `base` (which must
// outlive it). It owns its copy of the secret; accessors hand out copies.
// Safe for concurrent use: the store may wrap and unwrap from any task while
// the session sets or forgets the secret.
class LayerVault final : public store::Vault {
 public:
  explicit LayerVault(store::Vault& base) : base_(base) {}
  LayerVault(const LayerVault&) = delete;
  LayerVault& operator=(const LayerVault&) = delete;

  store::Vault& base() const { return base_; }
  // A copy of the secret; empty when there is none.
  Secret secret() const;
  void set(const Secret& secret);
  void forget();
  // The names key of the secret; empty when there is none.
  Secret nameKey() const;

  // ErrLocked without a secret; the host vault's error unchanged.
  Result<Bytes> Wrap(ByteView key) override;
  // A layer blob opens under the secret (ErrLocked without one; err.core.vault
  // when it does not open); anything else the host vault unwrapped passes
  // through as the key of an older store.
  Result<Secret> Unwrap(ByteView wrapped) override;

 private:
  store::Vault& base_;
  mutable std::mutex mu_;
  Secret s_;
};

// Re-wraps an older unlayered "key.wrapped" through the layer, once. An
// absent record or one the host vault cannot open is left for the store to
// judge; read, wrap and write errors are returned.
Status migrateKey(store::Disk& disk, store::Vault& base, LayerVault& layer);

// Whether the stored master key opens under `secret`. An unreadable or
// absent "key.wrapped" answers true (nothing to tell); a host-vault failure
// or an older unlayered key answers false.
bool keyUnder(store::Disk& disk, store::Vault& base, const Secret& secret);

// The secret the record folder is keyed under now, given the record's
// current `secret`: the previous one when the record chains one (Prev) and
// the stored key does not open under `secret`, else a copy of `secret`.
// openPrev's errors.
Result<Secret> dataS(store::Disk& disk, store::Vault& base, const LockRec& rec, const Secret& secret);

// Prev: a 12-byte nonce, then AES-256-GCM of `old_secret` under `new_secret`
// with the associated data "zelvo-desk-prev".
Bytes sealPrev(const Secret& new_secret, const Secret& old_secret);
// ErrBadRec when shorter than 28 bytes; err.core.decrypt when it does not
// open under `new_secret`.
Result<Secret> openPrev(const Secret& new_secret, ByteView prev);

// Moves the store's key and, on the record folder's web disk, every record
// name from `old_secret` to `new_secret` in one folder replacement, then
// gives `layer` the new secret. ErrNoUnseal without a disk; err.core.vault
// when the stored key does not open under `old_secret`; any other error
// unchanged. On error the layer keeps its secret and the folder stays as it
// was.
Status rekeyDisk(const std::shared_ptr<store::Disk>& disk, store::Vault& base, LayerVault& layer,
                 const Secret& old_secret, const Secret& new_secret);

}  // namespace zelvo::webhost
