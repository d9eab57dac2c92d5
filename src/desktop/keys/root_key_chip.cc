#include "desktop/keys/root_key_chip.h"

namespace zelvo::desktop::keys {

namespace {

// How long an answer of the Secret Service serves the settings.
constexpr int64_t kKeyringAnswerMs = 5000;

}  // namespace

RootKeyChip::RootKeyChip(KekPlatform platform, std::filesystem::path root, LazyKeeper& keeper, const Clock& clock)
    : platform_(std::move(platform)), root_(std::move(root)), keeper_(keeper), clock_(clock) {}

bool RootKeyChip::keyringNow() {
  std::lock_guard lock(askMu_);
  const UnixMillis now = clock_.Now();
  // A clock set back counts as time gone by.
  if (!askedAt_ || now.Since(*askedAt_) >= kKeyringAnswerMs || now < *askedAt_) {
    keyringNow_ = KeyringNow(platform_);
    askedAt_ = now;
  }
  return keyringNow_;
}

ChipState RootKeyChip::State() {
  ChipState s;
  auto [inChip, made] = keeper_.known();
  if (!made) return s;
  s.known = true;
  s.inChip = inChip;
  // An old protector a move could not remove is tried again at each look,
  // not only at the next session; while the key file stays, the page goes
  // on saying the keys are in a file.
  if (MovedFrom(root_)) FinishMove(platform_, root_);
  const bool fileLeft = MovedFrom(root_) == kKindKeyFile;
  if (inChip) {
    s.protector = fileLeft ? "file" : "tpm";
    return s;
  }
  const bool inFile = KekKind(root_) == kKindKeyFile;
  s.protector = inFile || fileLeft ? "file" : "keyring";
  s.keyringNow = inFile && keyringNow();
  s.reported = platform_.chip && platform_.chip->Present();
  s.chipNow = s.reported && ChipNow(platform_);
  return s;
}

Status RootKeyChip::ToChip() {
  if (Status s = keys::ToChip(platform_, root_); !s) return s;
  keeper_.set(true);
  return {};
}

Status RootKeyChip::ToKeyring() {
  return keys::ToKeyring(platform_, root_);
}

}  // namespace zelvo::desktop::keys
