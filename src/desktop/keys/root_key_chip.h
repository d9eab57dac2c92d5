// The key chip of one data root as the desktop operations see it (KeyChip):
// where the root's key-encryption key is kept, whether a TPM answers now,
// and moving the key into it, after which the PIN keeper becomes the chip
// kind; and moving a key kept in the key file into the Secret Service.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "desktop/key_chip.h"
#include "desktop/keys/kek.h"
#include "desktop/keys/lazy_keeper.h"

namespace zelvo::desktop::keys {

class RootKeyChip final : public KeyChip {
 public:
  // `keeper` and `clock` must outlive this.
  RootKeyChip(KekPlatform platform, std::filesystem::path root, LazyKeeper& keeper, const Clock& clock);

  // Unknown until the keeper was made (the store was first opened). Asks
  // the chip whether it opens only while the key is outside it, and the
  // Secret Service whether it could take the key only while the key file
  // keeps it; that answer is kept for a few seconds, as the page asks
  // often and the service may be slow. Retries removing an old protector a move left marked
  // (keys::FinishMove); the protector is "file" while the key file stays.
  ChipState State() override;
  // Moves the key into the chip (nothing when it is there already) and
  // switches the keeper. Errors: those of keys::ToChip; the keeper keeps
  // its kind on a failure.
  Status ToChip() override;
  // Moves the key from the key file into the Secret Service; the keeper
  // keeps its kind. Errors: those of keys::ToKeyring.
  Status ToKeyring() override;

 private:
  const KekPlatform platform_;
  const std::filesystem::path root_;
  // Whether a Secret Service could take the key, asked at most once in a
  // few seconds; callers wait for one question in flight.
  bool keyringNow();

  LazyKeeper& keeper_;
  const Clock& clock_;
  std::mutex askMu_;  // guards the two below
  std::optional<UnixMillis> askedAt_;
  bool keyringNow_ = false;
};

}  // namespace zelvo::desktop::keys
