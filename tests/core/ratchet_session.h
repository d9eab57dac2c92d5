// A fresh session between two ratchets, as an invite leaves it: Alice made
// the agreement and can send; Bob's first ratchet key is the one-time key.
#pragma once

#include <string>

#include "base/json.h"
#include "core/ratchet.h"
#include "crypto/random.h"

namespace zelvo::core {

struct Session {
  Ratchet alice;
  Ratchet bob;
};

inline Session NewSession() {
  Bytes sk = crypto::Rand(32), ad = crypto::Rand(128);
  crypto::X25519PrivateKey one_time = crypto::NewX25519();
  Result<Ratchet> alice = RatchetInitSender(sk, ad, one_time.PublicKey());
  return Session{*std::move(alice), RatchetInitReceiver(one_time, sk, ad)};
}

inline std::string Json(const Ratchet& r) { return json::Encode(r); }

}  // namespace zelvo::core
