/*
 * Stands in front of the real PIN keeper: set builds it, and each forwarded call first takes it
 * through get, then works on that copy of the pointer. Until set has run, calls answer with a
 * refusal, a default or nothing at all. The mutex covers only the pointer and its kind, so a slow
 * chip call does not hold up known or set.
 */
#include "desktop/keys/lazy_keeper.h"

#include "desktop/keys/argon2_keeper.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/tpm_keeper.h"

namespace zelvo::desktop::keys {

// Asking for the chip kind on a platform without a chip host also gives the Argon2id keeper.
std::shared_ptr<webhost::Keeper> NewKeeper(bool chip, const KekPlatform& platform,
                                           const std::filesystem::path& root) {
  if (chip && platform.chip) return std::make_shared<TpmKeeper>(platform.chip, KeyPrefix(root) + "pin-");
  return std::make_shared<Argon2Keeper>();
}

LazyKeeper::LazyKeeper(KekPlatform platform, std::filesystem::path root)
    : platform_(std::move(platform)), root_(std::move(root)) {}

void LazyKeeper::set(bool chip) {
  std::lock_guard lock(mu_);
  // The null test matters for a first set(false), as chip_ already starts out false.
  if (k_ && chip_ == chip) return;
  k_ = NewKeeper(chip, platform_, root_);
  chip_ = chip;
}

std::pair<bool, bool> LazyKeeper::known() {
  std::lock_guard lock(mu_);
  return {chip_, k_ != nullptr};
}

std::shared_ptr<webhost::Keeper> LazyKeeper::get() {
  std::lock_guard lock(mu_);
  // The copy keeps the keeper alive for a call in progress when set replaces k_.
  return k_;
}

bool LazyKeeper::CanBio() {
  auto k = get();
  return k && k->CanBio();
}
bool LazyKeeper::Chip() {
  auto k = get();
  return k && k->Chip();
}
bool LazyKeeper::Current(ByteView record) {
  auto k = get();
  return k && k->Current(record);
}
void LazyKeeper::Drop(ByteView record) {
  if (auto k = get()) k->Drop(record);
}
int LazyKeeper::MinPIN() {
  auto k = get();
  return k ? k->MinPIN() : 10;
}
Result<Secret> LazyKeeper::OpenBio(ByteView record) {
  auto k = get();
  if (!k) return Fail(ErrNoBio());
  return k->OpenBio(record);
}
Result<Secret> LazyKeeper::OpenPIN(ByteView record, std::string_view pin) {
  auto k = get();
  if (!k) return Fail(ErrNoKeeper());
  return k->OpenPIN(record, pin);
}
Result<Bytes> LazyKeeper::SealBio(const Secret& secret) {
  auto k = get();
  if (!k) return Fail(ErrNoBio());
  return k->SealBio(secret);
}
Result<Bytes> LazyKeeper::SealPIN(const Secret& secret, std::string_view pin) {
  auto k = get();
  if (!k) return Fail(ErrNoKeeper());
  return k->SealPIN(secret, pin);
}

}  // namespace zelvo::desktop::keys
