// The fixed invites of the invite target, shared with the seed program: a
// long invite made of constant bytes and the short invite that names it.
#pragma once

#include <algorithm>

#include "core/account/invite.h"
#include "core/account/invite3.h"
#include "crypto/hash.h"
#include "support/identities.h"

namespace zelvo::fuzz {

inline const core::RelayHosts kInviteRelays{"relay.zelvo.test", {"old.zelvo.test"}};

inline core::Invite FixedLongInvite() {
  core::Invite inv;
  inv.Peer.Sign = Bytes(32, 1);
  inv.Peer.DH = Bytes(32, 2);
  inv.OTK = Bytes(32, 3);
  inv.Pass = Bytes(16, 4);
  inv.Box = Bytes(32, 5);
  inv.Notify = Bytes(32, 6);
  inv.KEM = FixedKEM(7).EncapsulationKey().Bytes();
  inv.PQHash = Bytes(32, 8);
  inv.Expires = 1700000040;
  return inv;
}

// Its seed is 32 bytes of 0x33; its hash is that of FixedLongInvite.
inline core::ShortInvite FixedShortInvite() {
  auto hash = crypto::Sha256(FixedLongInvite().raw());
  return core::ShortInvite{Secret(Bytes(32, 0x33)), Bytes(hash.begin(), hash.end()), ""};
}

}  // namespace zelvo::fuzz
