// What the desktop operations need of key keeping: where the key-encryption
// key is kept and moving it under the security chip or, from the key file,
// into the Secret Service. The key keeping itself
// lives elsewhere; the program hands its adapter to DeskOps.
#pragma once

#include <string>

#include "base/error.h"

namespace zelvo::desktop {

struct ChipState {
  // The kind of the key-encryption key is known (a keeper was made, which
  // happens when the session first opens its store).
  bool known = false;
  // The key is kept in the TPM.
  bool inChip = false;
  // A TPM is usable right now.
  bool chipNow = false;
  // The machine reports a TPM (it may still not answer).
  bool reported = false;
  // What protects the key: "tpm", "keyring" or "file".
  std::string protector;
  // The key is in the key file and a Secret Service could take it now.
  bool keyringNow = false;
};

class KeyChip {
 public:
  virtual ~KeyChip() = default;
  // Safe for concurrent use.
  virtual ChipState State() = 0;
  // Moves the key-encryption key of the data root into the TPM and switches
  // the PIN keeper to the chip kind.
  virtual Status ToChip() = 0;
  // Moves the key-encryption key from the key file into the Secret Service
  // (the PIN keeper keeps its kind).
  virtual Status ToKeyring() = 0;
};

}  // namespace zelvo::desktop
