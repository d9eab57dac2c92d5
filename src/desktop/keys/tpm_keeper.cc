/*
 * Seals a secret to a new chip key per record and opens it with an authorisation worked out from
 * the PIN. SealPIN writes salt, key name and ciphertext into one record; OpenPIN and Drop take it
 * apart through parseT. No PIN is compared here: a wrong one gives a different authorisation, and
 * the chip refuses it.
 */
#include "desktop/keys/tpm_keeper.h"

#include <optional>

#include "base/encoding.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"
#include "desktop/keys/argon2_keeper.h"
#include "desktop/keys/key_errors.h"
#include "engine/errors.h"

namespace zelvo::desktop::keys {
namespace {

constexpr std::string_view kMagic = "ZLT1";
constexpr size_t kSaltSize = 16;

struct PinRecord {
  ByteView salt;
  std::string name;
  ByteView ciphertext;
};

// The salt and ciphertext are views into `record`, which must outlive the result.
std::optional<PinRecord> parseT(ByteView record) {
  if (record.size() <= 20 || AsString(record.first(4)) != kMagic) return std::nullopt;
  size_t n = record[20];
  // A 10-byte name needs a record of at least 32 bytes: 21 before the name, the name, and one of
  // ciphertext.
  if (n == 0 || record.size() < n + 22) return std::nullopt;
  return PinRecord{record.subspan(4, kSaltSize), AsString(record.subspan(21, n)), record.subspan(21 + n)};
}

Secret authOf(std::string_view pin, ByteView salt) {
  Secret pin_bytes(AsBytes(pin));
  return crypto::HKDF(pin_bytes, salt, "zelvo-tpm-auth-v1", 32);
}

}  // namespace

TpmKeeper::TpmKeeper(std::shared_ptr<ChipHost> chip, std::string prefix)
    : chip_(std::move(chip)), prefix_(std::move(prefix)) {}

bool TpmKeeper::Current(ByteView record) { return record.size() >= 5 && AsString(record.first(4)) == kMagic; }

void TpmKeeper::Drop(ByteView record) {
  std::optional<PinRecord> parts = parseT(record);
  if (!parts) return;
  // Best effort: when the chip does not open, the key stays and the caller is not told.
  if (Result<std::unique_ptr<keys::Chip>> chip = chip_->Open()) (void)(*chip)->Delete(parts->name);
}

Result<Secret> TpmKeeper::OpenBio(ByteView) { return Fail(ErrNoBio()); }
Result<Bytes> TpmKeeper::SealBio(const Secret&) { return Fail(ErrNoBio()); }

Result<Bytes> TpmKeeper::SealPIN(const Secret& secret, std::string_view pin) {
  Result<std::unique_ptr<keys::Chip>> chip = chip_->Open();
  if (!chip) return Fail(chip.error());
  Bytes salt = crypto::Rand(kSaltSize);
  // Eight random bytes, 16 hex digits, keep the key names of separate seals apart.
  std::string name = prefix_ + Hex(crypto::Rand(8));
  Secret auth = authOf(pin, salt);
  if (Status made = (*chip)->Create(name, &auth); !made) return Fail(made.error());
  Result<Bytes> sealed = (*chip)->Encrypt(name, secret);
  // No record will name this key, so Drop could not delete it later.
  if (!sealed) {
    (void)(*chip)->Delete(name);
    return Fail(sealed.error());
  }
  return Concat(AsBytes(kMagic), salt, Bytes{static_cast<uint8_t>(name.size())}, AsBytes(name), *sealed);
}

Result<Secret> TpmKeeper::OpenPIN(ByteView record, std::string_view pin) {
  // Must come before parseT, which refuses this magic; the chip is not opened for such a record.
  if (record.size() > 4 && AsString(record.first(4)) == "ZLA1") return Argon2Keeper().OpenPIN(record, pin);
  std::optional<PinRecord> parts = parseT(record);
  if (!parts) return Fail(ErrKekGone());
  Result<std::unique_ptr<keys::Chip>> chip = chip_->Open();
  if (!chip) {
    // The unlock's pre-check must not count an attempt the chip never saw.
    if (chip.error().Is(engine::ErrChipDown())) return Fail(chip.error());
    return Fail(chipDownWhy(chip.error()));
  }
  Secret auth = authOf(pin, parts->salt);
  return (*chip)->Decrypt(parts->name, &auth, parts->ciphertext);
}

}  // namespace zelvo::desktop::keys
