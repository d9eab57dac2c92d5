// Opening the first message of a device session: the inner record carries
// the sender device's intro, which is checked, raced against this device's
// own crossing intro, and turned into the session it opens. Also which
// sender keys this device can open, and naming the account behind a
// device that no list names yet.
//
// No locks: the engine calls these under its own lock.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/inner.h"
#include "core/account/open.h"

namespace zelvo::core {

// Opens inner record `n`, which carries a device intro, at `now`, applying
// the body with openBody (and `steps`). The intro's session becomes the
// current one, unless this device's own crossing intro wins: then it is
// kept as the replaced session, so what the peer sent on it still opens.
// The same intro again opens on the session it made. A refused opening
// leaves the account as it was, apart from a replaced session that had
// expired.
// Errors: err.core.decrypt (a missing or malformed intro, one for another
// device, a claimed device the key is not listed under, a pending contact,
// two main devices, no ML-KEM key, a failed handshake or body);
// err.core.devStale (an intro older than 7 days or more than 10 minutes
// ahead, not newer than the last one taken, or a repeated losing intro
// whose session is gone); an UnknownDeviceError, named by devAttribute, for
// a sender key no contact or list holds; the ratchet's error for a
// repeated intro's message; and openBody's.
Opened openDev(Account& a, const OpenSteps& steps, UnixMillis now, const Inner& n);

// Whether a held envelope from X25519 key `key` could open now: a device
// with a session, or a listed one (whose intro will open a session).
bool KnowsDevice(const Account& a, ByteView key);

// The contact (or "own") whose account made the intro in `n` for this
// device, or empty: the first candidate (contacts in order, then the own
// contact) that is settled and whose Ed25519 key's fingerprint is the
// intro's is tried with a throwaway handshake and trial decryption, and
// named only when that succeeds. Changes nothing; every failure, an intro
// outside the time window among them, is the empty text.
std::string devAttribute(const Account& a, UnixMillis now, const Inner& n);

}  // namespace zelvo::core
