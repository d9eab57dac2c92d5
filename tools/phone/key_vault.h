// A vault for the headless phone: the store's master key is wrapped with
// AES-256-GCM under a 32-byte key kept in a file beside the records (made
// on first use, readable by its owner only). For development and tests: the
// key file is as secret as the account.
#pragma once

#include <filesystem>

#include "base/secret.h"
#include "store/vault.h"

namespace zelvo::phone {

class KeyFileVault final : public store::Vault {
 public:
  // Reads the key file, or makes it with a fresh key; the error says why
  // when it cannot (unreadable, not 32 bytes, not writable).
  static Result<KeyFileVault> Open(const std::filesystem::path& file);

  Result<Secret> Unwrap(ByteView wrapped) override;
  Result<Bytes> Wrap(ByteView key) override;

 private:
  explicit KeyFileVault(Secret key) : key_(std::move(key)) {}
  Secret key_;
};

}  // namespace zelvo::phone
