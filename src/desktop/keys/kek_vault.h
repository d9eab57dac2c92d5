// The vault that wraps the store's keys under the key-encryption key.
#pragma once

#include "base/secret.h"
#include "store/vault.h"

namespace zelvo::desktop::keys {

// The label every wrap under the key-encryption key is bound to.
inline constexpr std::string_view kKekLabel = "zelvo-desk-kek";

// Wrap gives nonce(12) ‖ AES-256-GCM(KEK, key, AD "zelvo-desk-kek"), 28
// bytes longer than the key. Unwrap of a blob of 27 bytes or fewer, or of
// one that does not open, is err.core.vault. Safe for concurrent use.
class KekVault final : public store::Vault {
 public:
  explicit KekVault(Secret kek) : kek_(std::move(kek)) {}
  Result<Secret> Unwrap(ByteView wrapped) override;
  Result<Bytes> Wrap(ByteView key) override;

 private:
  Secret kek_;
};

}  // namespace zelvo::desktop::keys
