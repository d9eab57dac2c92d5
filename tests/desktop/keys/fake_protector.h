// A Secret Service stand-in in memory for the key-encryption key tests:
// one protector key, with the switches "locked" (the service refuses:
// win.err.keyringWait), "forgetFails" (so many deletions refused) and Forget
// (the item deleted behind our back).
#pragma once

#include <optional>

#include "base/secret.h"
#include "crypto/random.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/protector.h"

namespace zelvo::desktop::keys::testing {

class MemProtector final : public Protector {
 public:
  bool locked = false;
  int forgetFails = 0;
  int protects = 0;

  Result<Bytes> Protect(const Secret& kek) override {
    if (locked) return Fail(keyringWait(Error::New("collection is locked")));
    ++protects;
    if (!key_) {
      key_.emplace(32);
      crypto::Rand(key_->span());
    }
    return sealWithProtector("SS1", *key_, kek);
  }
  Result<Secret> Unprotect(ByteView blob) override {
    if (locked) return Fail(keyringWait(Error::New("collection is locked")));
    if (!key_) return Fail(ErrKekGone());
    return openWithProtector("SS1", *key_, blob);
  }
  Status Forget() override {
    if (forgetFails > 0) {
      --forgetFails;
      return Fail(Error::New("delete: the service refused"));
    }
    key_.reset();
    return {};
  }
  bool holds() const { return key_.has_value(); }

 private:
  std::optional<Secret> key_;
};

}  // namespace zelvo::desktop::keys::testing
