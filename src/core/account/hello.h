// The second half of the invite handshake and the signing-key announcement.
//
// The inviter signs the intro transcript under "hello" into every body it
// seals for a new contact until the acceptor acknowledges (sealing and
// opening do that part); the acceptor keeps the contact pending until one
// body carries a hello signature that verifies with the ML-DSA-65 key whose
// hash was in the invite (takeHelloSig), and drops contacts that stay
// pending too long (ExpirePending). Contacts that never had such a
// handshake learn each other's ML-DSA-65 key from a "sigkey" body
// (SigKeyBody, takeSigKey).
//
// All of this concerns the account-level session between main devices.
// Every refusal leaves the contact and the account as they were.
//
// No locks: the engine calls these under its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/session/identity.h"

namespace zelvo::core {

// A contact pending longer than this (seconds since Added) is dropped.
inline constexpr int64_t kPendingLifetime = 14 * 86400;

// The message a "sigkey" signature covers: the signer's Ed25519, X25519
// and ML-DSA-65 public keys, concatenated in this order.
Bytes sigKeyMsg(ByteView sign, ByteView dh, ByteView pq);

// Checks the hello signature body `b` of pending contact `c` must carry:
// "pqkey" of 1,952 bytes hashing to c.WaitPQ, and "sig" a hybrid signature
// under "hello" over c.WaitTr by the contact's keys and "pqkey". On success
// the contact learns the key, stops being pending (WaitTr wiped, WaitPQ
// emptied) and, when it waited for a scanned invite's proof (QRWait), a
// trust of 0 becomes 1. Installable as OpenSteps::takeHelloSig.
// Errors: err.core.decrypt, with `c` unchanged.
Status takeHelloSig(Contact& c, const Body& b);

// Removes every contact pending for more than kPendingLifetime at `now`
// (Unix seconds), wiping its transcripts and its session first. Gives the
// removed IDs in contact order (empty when none); the engine deletes their
// local data and writes the account record when the list is not empty.
std::vector<std::string> ExpirePending(Account& a, UnixSeconds now);

// The "sigkey" body due for `c` at `now_ms` (Unix ms), or none: due only
// when c.SigSent is false and c's session runs the post-quantum half. Does
// not set SigSent; the engine does when it queues the body. Aborts only
// when `a` has no identity.
std::optional<Body> SigKeyBody(const Account& a, const Contact& c, UnixMillis now);

// Takes a "sigkey" body from `c`: "pqkey" of 1,952 bytes with a hybrid
// signature under "sigkey" over sigKeyMsg of the contact's keys and
// "pqkey". A contact without an ML-DSA-65 key learns it (and its safety
// code moves to the second version, CodeV2) when every key known for its
// Ed25519 key (knownPQ) hashes alike; one with a key accepts only that
// same key and changes nothing. Installable as OpenSteps::takeSigKey.
// Errors: err.core.sigKey, with `c` unchanged.
Status takeSigKey(Account& a, Contact& c, const Body& b);

}  // namespace zelvo::core
