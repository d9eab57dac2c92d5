// The key chip (a TPM 2.0 on Linux) as key keeping sees it: named RSA-2048
// decryption keys that never leave the chip, one session at a time.
//
// Errors come out already translated by the key error table
// (key_errors.h): a wrong authorisation is err.lock.pin, lockout
// err.chip.wait, an unreachable chip an error matching err.chip.down, a key
// that is gone win.err.kekGone.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace zelvo::desktop::keys {

// One open session with the chip; closed when destroyed. Not safe for
// concurrent use: each caller opens its own.
class Chip {
 public:
  virtual ~Chip() = default;

  // Makes the key `name`, replacing a key of that name. Without `auth` it is
  // a key-encryption key's key: no authorisation and exempt from the chip's
  // dictionary-attack lockout. With `auth` every use needs that
  // authorisation and wrong ones count towards the lockout.
  virtual Status Create(std::string_view name, const Secret* auth) = 0;
  // RSA-OAEP (SHA-256, no label) of `data` to the key.
  virtual Result<Bytes> Encrypt(std::string_view name, ByteView data) = 0;
  // Decrypts `data` with the key, presenting `auth` (null for none).
  virtual Result<Secret> Decrypt(std::string_view name, const Secret* auth, ByteView data) = 0;
  // Removes the key; a key that does not exist is success.
  virtual Status Delete(std::string_view name) = 0;
  // The names of the keys that begin with `prefix` (all for an empty one).
  virtual Result<std::vector<std::string>> Names(std::string_view prefix) = 0;
};

// Where chip sessions come from. Safe for concurrent use.
class ChipHost {
 public:
  virtual ~ChipHost() = default;
  // A chip is present (it may still fail to open).
  virtual bool Present() = 0;
  virtual Result<std::unique_ptr<Chip>> Open() = 0;
};

}  // namespace zelvo::desktop::keys
