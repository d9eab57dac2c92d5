/*
 * Provides an in-memory vault and a wrapper that spoils another vault's answers. A wrapped key is
 * the nonce followed by the sealed bytes, and Wrap and Unwrap must agree on that layout and on the
 * associated data "mem-vault".
 */
#include "store/support/vaults.h"

#include "base/fatal.h"
#include "crypto/aead.h"
#include "crypto/random.h"

namespace zelvo::store::testkit {
namespace {

Secret RandomKey() {
  Secret k(crypto::kAeadKeySize);
  crypto::Rand(k.span());
  return k;
}

}  // namespace

MemVault::MemVault() : kek_(RandomKey()) {}

MemVault::MemVault(Secret kek) : kek_(std::move(kek)) {
  // Checks the member, because the parameter has already been moved from.
  if (kek_.size() != crypto::kAeadKeySize) Fatal("mem vault: the key must have 32 bytes");
}

Result<Secret> MemVault::Unwrap(ByteView wrapped) {
  // Without this check, taking the nonce from a shorter input would run past its end.
  if (wrapped.size() < crypto::kAeadNonceSize) return Fail(Error::New("mem vault: wrapped key too short"));
  Result<Bytes> key = crypto::Open(kek_, wrapped.first(crypto::kAeadNonceSize),
                                   wrapped.subspan(crypto::kAeadNonceSize), AsBytes("mem-vault"));
  if (!key) return Fail(key.error());
  return Secret(std::move(*key));
}

Result<Bytes> MemVault::Wrap(ByteView key) {
  // While Seal runs, out holds just the nonce; the sealed bytes are appended afterwards.
  Bytes out = crypto::Rand(crypto::kAeadNonceSize);
  Bytes sealed = crypto::Seal(kek_, out, key, AsBytes("mem-vault"));
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

FailingVault::FailingVault(std::shared_ptr<Vault> target)
    : target_(target ? std::move(target) : std::make_shared<MemVault>()) {}

Result<Secret> FailingVault::Unwrap(ByteView wrapped) {
  if (fail_unwrap_) return Fail(Error::New("failing vault: unwrap refused"));
  Result<Secret> key = target_->Unwrap(wrapped);
  if (!key || unwrap_size_ == 0) return key;
  Bytes resized(key->begin(), key->end());
  // A 32-byte key resized to 16 keeps its first 16 bytes; resized to 40 it gains eight bytes of
  // 0x5a.
  resized.resize(unwrap_size_, 0x5a);
  return Secret(std::move(resized));
}

Result<Bytes> FailingVault::Wrap(ByteView key) {
  if (fail_wrap_) return Fail(Error::New("failing vault: wrap refused"));
  return target_->Wrap(key);
}

}  // namespace zelvo::store::testkit
