#pragma once
// What seals the account's 32-byte layer secret under the user's PIN. The web
// host defines the interface and keeps the records it returns in the lock
// record ("st" for the PIN seal, "sb" for a biometric seal); the desktop host
// provides the keepers (an Argon2id keeper, a TPM keeper, and the lazy keeper
// that chooses between them once the key-encryption key's kind is known).
//
// A "record" is the byte string a keeper returns for storage. Keepers may be
// called from any thread; sealing and opening may take seconds (Argon2id at
// the desktop's costs, a TPM round trip), so callers hold no lock of their own
// across them.

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace zelvo::webhost {

class Keeper {
 public:
  virtual ~Keeper() = default;

  // A biometric unlock can be used now for this user (never on Linux).
  virtual bool CanBio() = 0;
  // This keeper binds PIN seals to the TPM.
  virtual bool Chip() = 0;
  // The record was made by this keeper's kind; a record of another kind is
  // renewed at the next proved PIN.
  virtual bool Current(ByteView record) = 0;
  // Destroys what the record depends on (a TPM key); failures are ignored.
  virtual void Drop(ByteView record) = 0;
  // The shortest main PIN the host allows.
  virtual int MinPIN() = 0;
  // Opens a biometric record.
  virtual Result<Secret> OpenBio(ByteView record) = 0;
  // Opens a PIN record. A wrong PIN gives err.lock.pin, a TPM in lockout
  // err.chip.wait, a TPM that cannot be reached an error matching
  // err.chip.down.
  virtual Result<Secret> OpenPIN(ByteView record, std::string_view pin) = 0;
  // Seals for a biometric unlock.
  virtual Result<Bytes> SealBio(const Secret& secret) = 0;
  // Seals with the PIN.
  virtual Result<Bytes> SealPIN(const Secret& secret, std::string_view pin) = 0;
};

}  // namespace zelvo::webhost
