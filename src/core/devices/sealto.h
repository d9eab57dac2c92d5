// Sealing a body for one device of a contact, or of the account's own
// other devices. Between two main devices the account-level session serves;
// every other device pair runs a device session, opened by the first
// message, which carries this device's intro (`DevIntro`). While the intro
// is unanswered, it rides again on the first message after each hour.
//
// No locks: the engine calls it under its own lock.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/devices/device.h"

namespace zelvo::core {

// An unanswered intro rides again at most once an hour.
inline constexpr int64_t kIntroAgainMs = 3'600'000;

// Whether this device and device `d` of `c` are two main devices, which use
// the account-level session and never a device intro.
bool phoneToPhone(const Account& a, const Contact& c, DevID d);

// Seals `body` for device `d` of `c` (a contact or the own contact) at
// `now`, opening a device session first when there is none. A failed seal
// leaves no half-made session behind and the intro's time as it was.
// Errors: err.core.body for a handshake kind ("hello", "reset", "sigkey",
// "pqinit") outside the account-level session between main devices, a
// kind other than "sync", "devices" or "box" for the own devices, or a
// "sync" for a contact; err.core.noDevice when a new session cannot be
// made (the device is not in the contact's list, the contact is pending,
// this device itself, two main devices without their session, a KEM or
// X25519 step fails); the ratchet's errors when it does not start; and
// the errors of sealOn.
Result<Bytes> SealTo(Account& a, Contact& c, DevID d, UnixMillis now, const Body& body);

}  // namespace zelvo::core
