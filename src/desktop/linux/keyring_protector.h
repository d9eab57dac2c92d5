// The key-encryption key's protector on a machine without a usable TPM: the
// desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
//
// One item per data root, found by the attributes {app, tag}, holds a random
// 32-byte protector key; the blob kept in "kek.bin" is "SS1" ‖ nonce(12) ‖
// AES-256-GCM(protector, KEK, AD "zelvo-desk-kek"). Nothing here ever shows
// a prompt: a locked collection, an absent service or a refusal is
// win.err.keyringWait (retry after unlocking), never win.err.kekGone; only
// a missing item is win.err.kekGone.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/keys/protector.h"

namespace zelvo::desktop {

// The application identifier in the item's attributes (named apart from
// data_root.h's kAppId: two inline variables of one name are one symbol).
inline constexpr std::string_view kKeyringApp = "app.zelvo.desktop";

class KeyringProtector final : public keys::Protector {
 public:
  // `tag` is the data root's Tag.
  explicit KeyringProtector(std::string tag);
  Result<Bytes> Protect(const Secret& kek) override;
  Result<Secret> Unprotect(ByteView blob) override;
  // Deletes the item of this data root; none is success.
  Status Forget() override;

 private:
  std::string tag_;
};

// A Secret Service is registered on the session bus: its name has an owner
// or can be activated. False without a session bus.
bool SecretServiceRegistered();

// The Secret Service has a default collection, locked or not (activating
// the service when it is not running). False only when it answers that it
// has none, as gnome-keyring started by the bus in a plain session does;
// when it cannot be asked or gives no answer within 2 s, true, so that the
// caller waits for it.
bool SecretServiceHasDefault();

}  // namespace zelvo::desktop
