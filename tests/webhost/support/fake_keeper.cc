/*
 * Seals secrets with real AEAD under a key derived from the PIN and remembers each finished record
 * in a set, so a record opens only while it is in that set. Both sealing calls end in one helper
 * that inserts, both opening calls in one that looks up first and decrypts after. One mutex guards
 * the set and the drop count.
 */
#include "webhost/support/fake_keeper.h"

#include "crypto/aead.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"
#include "i18n/err.h"

namespace zelvo::webhost::testkit {
namespace {

constexpr size_t kHead = 4 + 8;  // magic, seal number
constexpr size_t kNonce = crypto::kAeadNonceSize;

Secret pinKey(std::string_view pin) { return crypto::HKDF(AsBytes(pin), {}, "fake-keeper-pin", 32); }

}  // namespace

const Error& FakeKeeper::ErrSealFailed() {
  static const Error err = i18n::E("err.chip.down");
  return err;
}

std::set<Bytes> FakeKeeper::Live() const {
  std::lock_guard lock(mu_);
  return live_;
}

int FakeKeeper::Drops() const {
  std::lock_guard lock(mu_);
  return drops_;
}

// The size test comes first because first(4) needs four bytes. A "ZLH1" record is never current,
// and SetChip flips the answer for PIN seals already made.
bool FakeKeeper::Current(ByteView record) {
  return record.size() >= 4 && AsString(record.first(4)) == (chip_ ? "ZLT1" : "ZLA1");
}

// Counts each call, even for a record that is not live, where the erase does nothing.
void FakeKeeper::Drop(ByteView record) {
  std::lock_guard lock(mu_);
  ++drops_;
  live_.erase(ToBytes(record));
}

Bytes FakeKeeper::seal(std::string_view magic, const Secret& secret, std::string_view pin) {
  Bytes nonce = crypto::Rand(kNonce);
  Bytes rec = Concat(AsBytes(magic), crypto::Rand(8), nonce, crypto::Seal(pinKey(pin), nonce, secret, {}));
  std::lock_guard lock(mu_);
  live_.insert(rec);
  return rec;
}

Result<Secret> FakeKeeper::open(ByteView record, std::string_view pin) {
  {
    std::lock_guard lock(mu_);
    // A dropped seal is gone with the key behind it.
    if (!live_.contains(ToBytes(record))) return Fail(i18n::E("win.err.kekGone"));
  }
  if (record.size() < kHead + kNonce) return Fail(i18n::E("err.lock.pin"));
  Result<Bytes> s = crypto::Open(pinKey(pin), record.subspan(kHead, kNonce), record.subspan(kHead + kNonce), {});
  if (!s) return Fail(i18n::E("err.lock.pin"));
  return Secret(std::move(*s));
}

Result<Secret> FakeKeeper::OpenBio(ByteView record) { return open(record, "bio"); }
Result<Secret> FakeKeeper::OpenPIN(ByteView record, std::string_view pin) {
  ++pin_opens;
  return open(record, pin);
}

Result<Bytes> FakeKeeper::SealBio(const Secret& secret) {
  if (fail_seal_bio) return Fail(ErrSealFailed());
  return seal("ZLH1", secret, "bio");
}

Result<Bytes> FakeKeeper::SealPIN(const Secret& secret, std::string_view pin) {
  if (fail_seal_pin) return Fail(ErrSealFailed());
  Bytes rec = seal(chip_ ? "ZLT1" : "ZLA1", secret, pin);
  // The record is already live and the mutex released, so the hook may call Drop or Live without
  // deadlock.
  if (while_sealing) while_sealing();
  return rec;
}

}  // namespace zelvo::webhost::testkit
