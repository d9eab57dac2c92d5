// The PIN keeper with a chip: the layer secret encrypted to an RSA key in
// the chip whose use needs an authorisation derived from the PIN. Wrong PINs
// count towards the chip's dictionary-attack lockout, so a short PIN is
// safe enough (MinPIN 6).
//
// Record "ZLT1": salt(16) ‖ n ‖ key name ‖ RSA-OAEP-SHA256 of the secret.
// Authorisation = HKDF-SHA256(PIN, salt, "zelvo-tpm-auth-v1", 32).
// "ZLA1" records of the Argon2id keeper still open with their own costs (a
// seal made before the key-encryption key moved into the chip) but are not
// Current, so the web host renews them.
#pragma once

#include <memory>
#include <string>

#include "desktop/keys/chip.h"
#include "webhost/keeper.h"

namespace zelvo::desktop::keys {

class TpmKeeper final : public webhost::Keeper {
 public:
  // `prefix` starts every key name it makes: "Zelvo-" + tag + "-pin-".
  TpmKeeper(std::shared_ptr<ChipHost> chip, std::string prefix);

  bool CanBio() override { return false; }
  bool Chip() override { return true; }
  // A record of at least 5 bytes beginning "ZLT1".
  bool Current(ByteView record) override;
  // Deletes the key a "ZLT1" record names; one already gone is fine.
  void Drop(ByteView record) override;
  int MinPIN() override { return 6; }
  Result<Secret> OpenBio(ByteView record) override;
  // err.lock.pin (wrong PIN), err.chip.wait (lockout), an error matching
  // err.chip.down (chip unreachable; not counted as an attempt),
  // win.err.kekGone (malformed record, key gone).
  Result<Secret> OpenPIN(ByteView record, std::string_view pin) override;
  Result<Bytes> SealBio(const Secret& secret) override;
  // Makes a new chip key per seal; the key is deleted again when the
  // encryption fails.
  Result<Bytes> SealPIN(const Secret& secret, std::string_view pin) override;

 private:
  std::shared_ptr<ChipHost> chip_;
  std::string prefix_;
};

}  // namespace zelvo::desktop::keys
