// Fresh sessions between two ratchets, as an invite leaves them: Alice made
// the agreement and can send; Bob's first ratchet key is the one-time key.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/session/identity.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/session/ratchet.h"
#include "core/session/triple.h"
#include "core/session/x3dh.h"
#include "crypto/random.h"

namespace zelvo::core {

struct Session {
  Ratchet alice;
  Ratchet bob;
};

// A classic session over a random SK and AD.
inline Session NewSession() {
  Bytes sk = crypto::Rand(32), ad = crypto::Rand(128);
  crypto::X25519PrivateKey one_time = crypto::NewX25519();
  Result<Ratchet> alice = RatchetInitSender(sk, ad, one_time.PublicKey());
  return Session{*std::move(alice), RatchetInitReceiver(one_time, sk, ad)};
}

// A session made by a PQXDH agreement between two new accounts: both sides
// start the post-quantum half at once from pqAuthKey(SK), the acceptor as
// alice, and lock it.
inline Session NewPQXDHSession() {
  Identity initiator = Identity::New(), responder = Identity::New();
  crypto::X25519PrivateKey one_time = crypto::NewX25519();
  Bytes kem_seed = crypto::Rand(64);
  Bytes ek = mlkeminc::NewDecapsKey(kem_seed)->EncapsulationKey().Bytes();
  Result<Agreement> init = PQXDHInitiate(initiator, one_time.PublicKey(), ek, responder.Bundle());
  EXPECT_TRUE(init);
  Result<Agreement> resp =
      PQXDHRespond(responder, one_time, kem_seed, init->Ephemeral, initiator.Bundle(), init->KEMCiphertext);
  EXPECT_TRUE(resp);
  Result<Ratchet> alice = RatchetInitSender(init->SK, init->AD, one_time.PublicKey());
  EXPECT_TRUE(alice);
  Session s{*std::move(alice), RatchetInitReceiver(one_time, resp->SK, resp->AD)};
  EXPECT_TRUE(s.alice.StartPQ(true, pqAuthKey(init->SK)));
  EXPECT_TRUE(s.bob.StartPQ(false, pqAuthKey(resp->SK)));
  s.alice.PQLock = s.bob.PQLock = true;
  return s;
}

// A classic session upgraded from a start seed that Alice made: she waits
// for Bob's first post-quantum part, he sends them at once.
inline Session NewSeedSession() {
  Session s = NewSession();
  Bytes seed = crypto::Rand(32);
  EXPECT_TRUE(s.alice.startFromSeed(seed, true));
  EXPECT_TRUE(s.bob.startFromSeed(seed, false));
  return s;
}

inline std::string Json(const Ratchet& r) { return json::Encode(r); }

// Decrypts `m` and expects the text `want`.
inline void expectOpens(Ratchet& to, const Encrypted& m, const std::string& want) {
  Result<Bytes> pt = to.Decrypt(m.header, m.ciphertext);
  ASSERT_TRUE(pt) << want << ": " << pt.error().Message();
  EXPECT_EQ(AsString(*pt), want);
}

// Expects a refusal with `err` that leaves the record's JSON unchanged.
inline void expectRefused(Ratchet& to, const Header& h, ByteView ct, const Error& err, const std::string& why) {
  std::string before = Json(to);
  Result<Bytes> pt = to.Decrypt(h, ct);
  ASSERT_FALSE(pt) << why << " opened";
  EXPECT_TRUE(pt.error().Is(err)) << why << ": " << pt.error().Message();
  EXPECT_EQ(Json(to), before) << why << " changed the record";
}

}  // namespace zelvo::core
