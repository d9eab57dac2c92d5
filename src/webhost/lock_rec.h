// The lock record "lock.bin": the account's 32-byte layer secret, in the
// clear while the PIN lock is off and sealed by the PIN keeper (keeper.h)
// while it is on, with the engine's lock settings less the PIN hash and the
// display name, so a locked desktop can show its lock screen before the
// store opens. The box (lock_box.h) holds the host vault's Wrap of "ZLL1"
// followed by the record's JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "engine/life/prefs.h"
#include "store/vault.h"
#include "webhost/lock_box.h"

namespace zelvo::webhost {

struct LockRec {
  Secret S;     // the layer secret in the clear; 32 bytes when present
  Bytes SP;     // browser builds' own seal (never made here)
  Bytes KSalt;  // its Argon2id salt and costs
  uint32_t KT = 0;
  uint32_t KM = 0;
  uint8_t KP = 0;
  Bytes For;    // which PIN the seal belongs to (forKey of its hash)
  std::optional<engine::LockCfg> Lock;  // the settings, main PIN hash removed
  std::string Name;  // the account's display name
  Bytes ST;     // the keeper's PIN seal
  Bytes SB;     // the keeper's biometric seal
  Bytes Prev;   // the previous secret sealed under this one (sealPrev)
  bool NoPin = false;  // the user declined PIN protection

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("s", &LockRec::S, o),       json::F("sp", &LockRec::SP, o),
                      json::F("ks", &LockRec::KSalt, o),  json::F("kt", &LockRec::KT, o),
                      json::F("km", &LockRec::KM, o),     json::F("kp", &LockRec::KP, o),
                      json::F("for", &LockRec::For, o),   json::F("lock", &LockRec::Lock, o),
                      json::F("name", &LockRec::Name, o), json::F("st", &LockRec::ST, o),
                      json::F("sb", &LockRec::SB, o),     json::F("pv", &LockRec::Prev, o),
                      json::F("np", &LockRec::NoPin, o)};
  }
};

// Exactly one form: a 32-byte S, an SP or an ST; an S of another length is
// no form; SB and Prev only beside ST.
bool valid(const LockRec& rec);
// The secret is not in the record in the clear.
bool sealed(const LockRec& rec);
// A biometric seal exists and no duress PIN is set.
bool bioOK(const LockRec& rec);

// The record in the box, or none when the box is empty. The box's error is
// returned unchanged; bytes the vault cannot open, another magic, JSON that
// is no record or a record that is not valid give ErrBadRec (the box is not
// touched). The unwrapped bytes are wiped on every path.
Result<std::optional<LockRec>> loadRec(LockBox& box, store::Vault& vault);
// Writes the record whole; a wrap or box error is returned.
Status saveRec(LockBox& box, store::Vault& vault, const LockRec& rec);
// The two records' JSON forms are equal byte for byte.
bool sameRec(const LockRec& a, const LockRec& b);
// The record in the box, or a new plain one with a fresh random secret,
// saved before it is returned.
Result<LockRec> recFor(LockBox& box, store::Vault& vault);

}  // namespace zelvo::webhost
