// Upgrading a classic session between two main devices to the
// post-quantum ratchet in place, and two account operations that replace
// keys: folding a contact whose keys changed into its old record, and
// moving the account to a new mailbox.
//
// The upgrade: the side whose X25519 identity public key is lower
// (bytewise) draws a 32-byte seed, starts the post-quantum half of its
// ratchet from it and sends it with its next body; the other side starts
// its half from the same seed. Crossed starts are settled by the same
// rule. Nothing here fails: a start that cannot be made gives no seed, a
// seed that cannot be used is ignored, and the session stays classic.
//
// No locks: the engine calls these under its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/session/ratchet.h"
#include "core/session/ratchet_header.h"

namespace zelvo::core {

// Whether this identity starts the upgrade with `c`: its X25519 public key
// is lower than the contact's (bytewise).
bool startsUpgrade(const Account& a, const Contact& c);

// The seed to attach to the next body sealed on session `r` of `c`'s main
// device, or none. On the starting side of a classic session it starts
// `r`'s post-quantum half from fresh random bytes; while `r` waits and a
// resend is armed (PQAgain) it gives the pending seed again and disarms.
std::optional<Secret> pqSeedFor(const Account& a, const Contact& c, Ratchet& r);
// The same on the contact's own session c.R (none without one).
std::optional<Secret> pqSeedFor(const Account& a, Contact& c);

// A "pqinit" body (new ID, "at" = now in Unix ms, the seed) that starts the
// upgrade without waiting for the next message, or none when the session
// already has a post-quantum half or no start is due.
std::optional<Body> PQStart(const Account& a, Contact& c, UnixMillis now);

// Called by opening for every body opened on the session between main
// devices: raises PeerPQ, takes a seed the body carries, and arms a resend
// of the own pending seed when a capable peer answered without a
// post-quantum part.
void notePQ(const Account& a, Contact& c, const Header& h, const Body& b);

// Takes a peer's start seed: ignored on a locked session, for a start the
// session already has, once the upgrade has gone past its start, and in a
// crossed start on the starting side; otherwise the own start is dropped
// and the session starts from the peer's seed as the responder.
void pqInitRecv(const Account& a, Contact& c, ByteView seed);

// "pq" once the session is locked to the post-quantum ratchet, "upgrading"
// while it has a post-quantum half or the peer has announced the
// capability, else "classic".
std::string_view PQStatus(const Contact& c);

// Folds `from`, a newer record of the same person with new keys and
// another ID, into `into`: keys, mailbox, session and handshake state come
// from `from`; `into` keeps its ID, name, timer, group flags and the rest,
// and is marked as having replaced keys (Trust 2). The old session, the
// old transcripts and the old device sessions are wiped before they are
// replaced. Every contact with `from`'s ID leaves the list; `from` must not
// be used afterwards when it was one of them.
void MergeKeys(Account& a, Contact& into, const Contact& from);

// Moves the account to a new mailbox at `now` (Unix ms): the current secret
// is kept in Old, polled until now plus 7 days (Unix seconds), and the new
// secret's address goes in the "box" body returned, for every contact and
// own device.
Body RotateBox(Account& a, UnixMillis now);

}  // namespace zelvo::core
