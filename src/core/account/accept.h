// Accepting an invite: the acceptor's Accept turns a decoded invite into a
// contact and the first envelope (a "hello" carrying the signed
// introduction), and the inviter's openIntro turns that envelope into the
// matching contact on its side. Both run the key agreement of the invite's
// version (PQXDH for every invite made today; X3DH only under the test
// switch AllowV1ForTest of the account) and start the session's ratchet, for version 2
// with its post-quantum half locked on.
//
// Every operation changes the account only after all checks have passed:
// after any error the account is exactly as it was.
//
// No locks: the engine calls these under its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/contact.h"
#include "core/account/inner.h"
#include "core/account/invite.h"
#include "core/account/open.h"

namespace zelvo::core {

// The contact a new acceptance made (already in the account's list) and the
// envelope to queue for its mailbox (contact->Box on contact->Host).
struct Accepted {
  std::shared_ptr<Contact> contact;
  Bytes envelope;
};

// Accepts `inv` at `now_ms` (Unix ms). `scanned`: the invite came from a QR
// code read in person. On success the contact is appended to a.Contacts; the
// caller writes the account record and queues the envelope.
// Errors: err.core.notPrimary (a linked device), err.core.badInvite (not a
// well-formed version-2 invite, a known ML-DSA-65 key that differs, a failed
// key agreement or ratchet start), err.core.inviteExpired,
// err.core.ownInvite, err.core.alreadyContact, or sealing's errors as they
// are. Aborts only when `a` has no identity (a programming error).
Result<Accepted> Accept(Account& a, const Invite& inv, bool scanned, UnixMillis now);

// The acceptor's checks of an invite at `now_s` (Unix seconds): expiry (an
// invite is good through its expiry second), own invite, existing contact,
// and agreement with the ML-DSA-65 keys already known for the inviter's
// Ed25519 key. Errors: err.core.inviteExpired, err.core.ownInvite,
// err.core.alreadyContact, err.core.badInvite.
Status checkInvite(const Account& a, UnixSeconds now, const Invite& inv);

// SHA-256 of the ML-DSA-65 key of every contact whose Ed25519 key equals
// `sign` and whose ML-DSA-65 key is known, in contact order.
std::vector<Bytes> knownPQ(const Account& a, ByteView sign);

// The 32-byte intro transcript: SHA-256 of the intro's keys, pass, mailbox,
// notification key and KEM ciphertext, SHA-256 of the invite's ML-KEM-768
// encapsulation key, and the invite's PQ hash. Both sides compute it; the
// acceptor signs it under "intro", the inviter under "hello".
Bytes introTranscript(const Intro& intro, ByteView kem_key, ByteView pq_hash);

// The inviter's side, for an inner record `n` whose "intro" is set, at
// `now_ms` (Unix ms); installable as OpenSteps::openIntro. On success the
// new contact is appended to a.Contacts, the pending invite is marked used
// and its secrets wiped, and the hello body comes back with the contact (the
// engine answers with its own hello). On any error no contact comes back
// and nothing in the account has changed; the pending invite stays usable.
// Errors: err.core.decrypt (any malformed, unverifiable or undecryptable
// introduction, a group invite used by someone else), err.core.inviteUsed
// (a used invite, an existing contact with that key, secrets gone),
// err.core.inviteUnknown, err.core.inviteExpired. Aborts only when `a` has
// no identity.
Opened openIntro(Account& a, UnixMillis now, const Inner& n);

}  // namespace zelvo::core
