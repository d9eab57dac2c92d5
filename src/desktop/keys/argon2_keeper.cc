/*
 * Seals a secret under a PIN: Argon2id turns the PIN and a fresh salt into a 32-byte key, and an
 * AEAD encrypts the secret with it. Each record carries its own cost values, and OpenPIN uses
 * those instead of the keeper's, so changing the keeper's settings does not shut out existing
 * records. There is no biometric path here, so both Bio calls fail.
 */
#include "desktop/keys/argon2_keeper.h"

#include <atomic>

#include "crypto/aead.h"
#include "crypto/argon2.h"
#include "crypto/random.h"
#include "desktop/keys/key_errors.h"
#include "engine/errors.h"

namespace zelvo::desktop::keys {
namespace {

constexpr std::string_view kMagic = "ZLA1";
constexpr std::string_view kSaltLabel = "zelvo-desk-pin-v1/";
constexpr std::string_view kAd = "zelvo-desk-s";
constexpr size_t kSaltSize = 16;
constexpr size_t kHeadSize = 4 + 4 + 4 + 1 + kSaltSize + crypto::kAeadNonceSize;  // 41
// Leaves at least 16 bytes of sealed data after the 41-byte head.
constexpr size_t kMinRecord = 57;

std::atomic<int64_t> g_runs{0};

Result<Secret> argKey(std::string_view pin, ByteView salt, uint32_t passes, uint32_t memory_kib, uint8_t lanes) {
  ++g_runs;
  Secret pin_bytes(AsBytes(pin));
  return crypto::Argon2id(pin_bytes, Concat(AsBytes(kSaltLabel), salt), {passes, memory_kib, lanes}, 32);
}

}  // namespace

int64_t ArgonKeyRuns() { return g_runs.load(); }

Argon2Keeper::Argon2Keeper(uint32_t passes, uint32_t memory_kib, uint8_t lanes)
    : passes_(passes), memory_kib_(memory_kib), lanes_(lanes) {
  // One zero replaces all three values, so 0, 65536, 2 becomes 3, 262144, 4.
  if (passes_ == 0 || memory_kib_ == 0 || lanes_ == 0) {
    passes_ = 3;
    memory_kib_ = 262'144;
    lanes_ = 4;
  }
}

bool Argon2Keeper::Current(ByteView record) {
  return record.size() >= 5 && AsString(record.first(4)) == kMagic;
}

Result<Secret> Argon2Keeper::OpenBio(ByteView) { return Fail(ErrNoBio()); }
Result<Bytes> Argon2Keeper::SealBio(const Secret&) { return Fail(ErrNoBio()); }

Result<Bytes> Argon2Keeper::SealPIN(const Secret& secret, std::string_view pin) {
  Bytes salt = crypto::Rand(kSaltSize);
  Bytes nonce = crypto::Rand(crypto::kAeadNonceSize);
  Result<Secret> key = argKey(pin, salt, passes_, memory_kib_, lanes_);
  if (!key) return Fail(key.error());
  Bytes out(AsBytes(kMagic).begin(), AsBytes(kMagic).end());
  // OpenPIN reads by fixed offsets, so this order must hold: passes at 4, memory at 8, lanes at
  // 12, salt at 13, nonce at 29, sealed data at 41.
  AppendBigEndian(out, passes_);
  AppendBigEndian(out, memory_kib_);
  out.push_back(lanes_);
  out.insert(out.end(), salt.begin(), salt.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  Bytes sealed = crypto::Seal(*key, nonce, secret, AsBytes(kAd));
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

Result<Secret> Argon2Keeper::OpenPIN(ByteView record, std::string_view pin) {
  if (record.size() < 13 || AsString(record.first(4)) != kMagic) return Fail(engine::ErrLockPin());
  uint32_t passes = ReadBigEndian<uint32_t>(record.subspan(4));
  uint32_t memory = ReadBigEndian<uint32_t>(record.subspan(8));
  uint8_t lanes = record[12];
  // Checked before the derivation, so a damaged record cannot demand unbounded time or memory.
  // Argon2 needs 8 KiB per lane: 4 lanes require at least 32.
  if (passes == 0 || passes > 8 || lanes == 0 || lanes > 16 || memory < 8u * lanes || memory > 1'048'576 ||
      record.size() < kMinRecord) {
    return Fail(engine::ErrLockPin());
  }
  Result<Secret> key = argKey(pin, record.subspan(13, kSaltSize), passes, memory, lanes);
  if (!key) return Fail(key.error());
  Result<Bytes> secret = crypto::Open(*key, record.subspan(13 + kSaltSize, crypto::kAeadNonceSize),
                                      record.subspan(kHeadSize), AsBytes(kAd));
  // A wrong PIN and altered sealed data look the same to the AEAD, so both give this error.
  if (!secret) return Fail(engine::ErrLockPin());
  return Secret(std::move(*secret));
}

}  // namespace zelvo::desktop::keys
