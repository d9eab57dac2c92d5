#include "desktop/keys/root_key_chip.h"

namespace zelvo::desktop::keys {

RootKeyChip::RootKeyChip(KekPlatform platform, std::filesystem::path root, LazyKeeper& keeper)
    : platform_(std::move(platform)), root_(std::move(root)), keeper_(keeper) {}

ChipState RootKeyChip::State() {
  ChipState s;
  auto [inChip, made] = keeper_.known();
  if (!made) return s;
  s.known = true;
  s.inChip = inChip;
  if (inChip) {
    s.protector = "tpm";
    return s;
  }
  const bool file = KekKind(root_) == kKindKeyFile;
  s.protector = file ? "file" : "keyring";
  s.keyringNow = file && KeyringNow(platform_);
  s.reported = platform_.chip && platform_.chip->Present();
  s.chipNow = s.reported && ChipNow(platform_);
  return s;
}

Status RootKeyChip::ToChip() {
  std::lock_guard lock(mu_);
  if (Status s = keys::ToChip(platform_, root_); !s) return s;
  keeper_.set(true);
  return {};
}

Status RootKeyChip::ToKeyring() {
  std::lock_guard lock(mu_);
  return keys::ToKeyring(platform_, root_);
}

}  // namespace zelvo::desktop::keys
