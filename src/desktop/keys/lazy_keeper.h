// The keeper the web host holds from the start: it has no real keeper until
// the store is first opened and the key-encryption key's kind is known,
// then forwards every call to the keeper of that kind. It switches at most
// once, from the Argon2id keeper to the chip keeper, when the key moves into
// the chip.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "desktop/keys/kek.h"
#include "webhost/keeper.h"

namespace zelvo::desktop::keys {

// The keeper for a key-encryption key in the chip (the chip keeper, keys
// named KeyPrefix(root) + "pin-") or outside it (the Argon2id keeper at the
// desktop's costs).
std::shared_ptr<webhost::Keeper> NewKeeper(bool chip, const KekPlatform& platform,
                                           const std::filesystem::path& root);

// Safe for concurrent use: the keeper is taken under the mutex and called
// without it.
class LazyKeeper final : public webhost::Keeper {
 public:
  LazyKeeper(KekPlatform platform, std::filesystem::path root);

  // Makes the keeper of `chip` unless one of that kind exists already.
  void set(bool chip);
  // (the kind, whether a keeper exists).
  std::pair<bool, bool> known();
  // The current keeper, or null.
  std::shared_ptr<webhost::Keeper> get();

  bool CanBio() override;
  bool Chip() override;
  bool Current(ByteView record) override;
  void Drop(ByteView record) override;
  // 10 until a keeper exists.
  int MinPIN() override;
  Result<Secret> OpenBio(ByteView record) override;
  // win.err.noKeeper until a keeper exists.
  Result<Secret> OpenPIN(ByteView record, std::string_view pin) override;
  Result<Bytes> SealBio(const Secret& secret) override;
  Result<Bytes> SealPIN(const Secret& secret, std::string_view pin) override;

 private:
  const KekPlatform platform_;
  const std::filesystem::path root_;
  std::mutex mu_;
  std::shared_ptr<webhost::Keeper> k_;
  bool chip_ = false;
};

}  // namespace zelvo::desktop::keys
