// Contact reset, the backup copy of an account and the clean-up after a
// restore. A backup carries no session state, so a restored main device
// rebuilds the account-level session with each contact from the identity
// keys alone: it sends a signed `Reset` with a fresh ephemeral key and its
// new mailbox address and notification key, and the contact replaces its
// session, mailbox and notification key with those once the reset checks
// out against what it knows of the account.
//
// The session key of a reset is ikdf("zelvo-reset-v1") over the sender's
// identity key with the recipient's identity key, then the reset's
// ephemeral key with the recipient's identity key. The sender starts the
// ratchet as the initiator toward the recipient's identity X25519 key, the
// recipient as the responder whose first ratchet key is its identity key;
// the associated data is the sender's signing and identity X25519 keys,
// then the recipient's.
//
// Every failure leaves the account and its contacts exactly as they were.
// No locks: the engine calls these under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/contact.h"
#include "core/account/inner.h"
#include "core/account/open.h"

namespace zelvo::core {

// True when `r` has Sign, DH, EK, Box, Notify and To of 32 bytes each, a
// PQ key of 1,952 bytes, At above 0 and a Sig of 3,373 bytes.
bool wellFormed(const Reset& r);

// The 32-byte SHA-256 the reset's signature covers: "zelvo-reset-v1", Sign,
// DH, SHA-256 of PQ, EK, Box, Notify, To, At (big-endian 64 bits) and one
// byte for Wait, without length prefixes. Expects a well-formed reset.
std::array<uint8_t, 32> resetTranscript(const Reset& r);

// Starts a new account-level session with `c` at `now` (Unix ms) and gives
// the sealed "reset" envelope for the contact's main mailbox, which carries
// this account's current mailbox address and notification key. On success
// `c` holds the new sender ratchet, no SignTr, SigSent set and, when `c` is
// pending, WaitTr = the reset transcript and Added = now (Unix seconds).
// Errors: err.core.notPrimary on a linked device; err.core.badInvite when
// the contact's signing or identity X25519 key is not 32 bytes; the key
// exchange's and sealing's errors unchanged (for example err.core.noDevice
// without a route). After any error `c` is exactly as before. Aborts only
// when `a` has no identity (a programming error).
Result<Bytes> ResetContact(Account& a, Contact& c, UnixMillis now);

// Opens inner record `n`, which carries a reset, at `now` (Unix ms): checks
// the reset, starts the responder session, decrypts the "reset" body and
// applies it to the contact. Gives the contact (the stored record) and the
// body. Fits OpenSteps::openReset; Open calls it for an inner record that
// carries a reset and neither an introduction nor a device intro.
// Errors, each without a contact and with the account unchanged:
// err.core.decrypt for a malformed reset, a DH key other than the inner
// record's sender, a reset for another recipient, a post-quantum key that
// differs from the one known or awaited for the contact, a bad signature, a
// failed key exchange or decryption, an invalid body or one of another
// kind; err.core.unknownSender when no contact has the reset's identity key
// or its signing key differs; err.core.resetStale for a reset older than 7
// days, more than 10 minutes ahead, not newer than the last accepted one,
// more than 10 minutes older than the last body heard, or whose ephemeral
// key was accepted before (the last 16 are remembered). Aborts only when
// `a` has no identity.
Opened openReset(Account& a, UnixMillis now, const Inner& n);

// A new account record for a backup: a copy of `a` through its stored form
// without pending invites, retired mailboxes, unsent group edits, hello
// transcripts (SignTr) or any ratchet (dropRatchets on every contact and on
// Own). Identity, mailbox secret, notification key, contacts, groups and the
// own-device data stay. `a` is left as it was; the stored bytes are wiped.
// Errors: err.core.notPrimary on a linked device; the account encoding's
// errors unchanged.
Result<Account> BackupCopy(Account& a);

// Cleans up an account just restored from a backup: gives copies of the
// mailbox secrets it no longer uses (the current BoxSecret, then every
// retired one of exactly 32 bytes in Old), for the engine to close; draws a
// fresh BoxSecret and Notify (the old ones wiped); clears Invites, Old, Redo
// and every contact's SignTr, and drops every ratchet (dropRatchets) of the
// contacts and of Own. The engine then calls ResetContact for every contact.
// Errors: err.core.notPrimary on a linked device, where the account is left
// as it was (a linked device is restored by linking it again).
Result<std::vector<Secret>> Restored(Account& a);

}  // namespace zelvo::core
