// Sealing a body for a contact's device, and decrypting the body an inner
// record carries. Every body that leaves this device goes through sealOn:
// it is stamped and checked, encrypted with the session's ratchet, wrapped in
// an inner record with the ratchet header and any handshake record, and
// sealed into a fixed-size envelope for the device's X25519 key with a
// notification hint under its notification key.
//
// No locks: the engine calls these under its own lock.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/account/inner.h"
#include "core/session/ratchet.h"

namespace zelvo::core {

// Whether a group-only contact may exchange body `b`: any body with a group
// ID, and the kinds "hello", "box", "cacc", "pqinit", "sigkey", "reset" and
// "devices".
bool groupOnlyOK(const Body& b);

// True for the kinds that belong to the account-level session between two
// main devices: "hello", "reset", "sigkey", "pqinit".
bool HandshakeKind(std::string_view kind);

// Whether `c` is the account's own pseudo-contact (the same record as Own).
bool IsOwn(const Account& a, const Contact& c);

// Seals `body` for device `device` of `c` with the session ratchet `r`
// (c.R for device 0; a device session's ratchet otherwise), carrying at
// most one of `intro`, `reset` and `dev` (each may be null). Returns the
// envelope bytes.
//
// The caller's body is never changed: the stamps ("pqkey"/"sig" while
// c.SignTr is set, "pqa", "pq", "dv", "lv"), the stub for an old peer and
// the post-quantum seed go on a copy. On device 0 the body may carry the
// start seed of the session's post-quantum upgrade (pqupgrade.h): one that
// sealing draws, or the one a "pqinit" from PQStart carries, which must
// still be the session's pending start. The ratchet and the contact change
// only when the envelope exists; after any failure `r` and `c` are exactly
// as before (so the peer never waits for a message that was never sent).
//
// Errors: err.core.noDevice (no ratchet, device not in the contact's list,
// no route), err.core.body (the stamped body fails Validate),
// err.core.peerOld (a kind the peer's level does not allow, other than
// "voice" and "round", which go as their text notice), err.core.groupOnly,
// err.core.staleSeed (a "pqinit" whose seed no longer matches the pending
// start), the ratchet's errors (err.core.sessionNotReady, err.core.pqState)
// and the envelope's (err.core.tooBig, a bad notification or recipient key)
// unchanged. Aborts only when `a` has no identity (a programming error).
Result<Bytes> sealOn(Account& a, Contact& c, DevID device, Ratchet* r, const Intro* intro,
                     const Reset* reset, const DevIntro* dev, const Body& body);

// The account-level entry: sealOn for device 0 with c.R and no handshake
// record. Refused with err.core.useSealTo for the own contact and on a
// linked device.
Result<Bytes> Seal(Account& a, Contact& c, const Body& body);

// Decrypts the body that `n` carries with `r` and checks it. Errors: the
// ratchet's (err.core.decrypt, err.core.tooManySkipped) unchanged, then
// err.core.decrypt for a plaintext that is no body or a body that fails
// Validate. The ratchet decrypts in place (Ratchet::DecryptInPlace): after
// any error `r` is unspecified, so callers decrypt on a scratch copy or a
// ratchet of their own making and drop it on failure. The plaintext is
// wiped.
Result<Body> decryptBody(Ratchet& r, const Inner& n);

// The checked body of what the ratchet's Decrypt or DecryptInPlace returned:
// its error unchanged, err.core.decrypt for a plaintext that is no body or a
// body that fails Validate. The plaintext is wiped.
Result<Body> readBody(Result<Bytes> plain);

}  // namespace zelvo::core
