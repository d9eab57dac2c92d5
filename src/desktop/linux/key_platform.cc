/*
 * Builds the three key protectors for one data root, the keyring's told apart by a tag made from
 * that root.
 */
#include "desktop/linux/key_platform.h"

#include <memory>

#include "desktop/keys/file_protector.h"
#include "desktop/linux/keyring_protector.h"

namespace zelvo::desktop {

keys::KekPlatform LinuxKekPlatform(const std::filesystem::path& root, TpmOptions tpm) {
  keys::KekPlatform p;
  p.chip = std::make_shared<TpmChipHost>(root, std::move(tpm));
  p.keyring = std::make_shared<KeyringProtector>(keys::Tag(root));
  p.file = std::make_shared<keys::FileProtector>(root);
  // The functions themselves are handed over, not their answers at this moment.
  p.keyringRegistered = SecretServiceRegistered;
  p.keyringHasDefault = SecretServiceHasDefault;
  return p;
}

}  // namespace zelvo::desktop
