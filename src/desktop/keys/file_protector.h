// The last-resort protector (kind 3): the protector key in "<root>/kek.key"
// (mode 0600). It only keeps the key-encryption key from lying in the clear
// beside the store; anyone who can read the data root can open it, so it is
// used only when no Secret Service exists, the settings page warns about
// it, and the PIN keeper then needs a PIN of at least 10 digits.
#pragma once

#include <filesystem>

#include "desktop/keys/protector.h"

namespace zelvo::desktop::keys {

class FileProtector final : public Protector {
 public:
  explicit FileProtector(std::filesystem::path root) : root_(std::move(root)) {}
  // Makes "kek.key" when it is missing.
  Result<Bytes> Protect(const Secret& kek) override;
  // win.err.kekGone when "kek.key" is missing or not 32 bytes.
  Result<Secret> Unprotect(ByteView blob) override;
  // Shreds "kek.key" and "kek.key.tmp".
  Status Forget() override;

 private:
  std::filesystem::path root_;
};

}  // namespace zelvo::desktop::keys
