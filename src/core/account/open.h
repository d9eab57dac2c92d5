// Opening received envelopes: the envelope is opened with this account's
// identity, its inner record routed to the right handshake or session, the
// body decrypted, checked and applied to the account, and the contact and
// body handed to the engine to dispatch by kind.
//
// Steps owned by other parts of the protocol (invite introductions, contact
// resets, device sessions, the own devices, groups, the hello signature,
// signing-key announcements and device lists) are reached through
// `OpenSteps`, which their code fills in. A step that is not installed
// refuses what would need it, with the error that step gives for a message
// it cannot take; nothing is accepted unchecked.
//
// An opening that is refused leaves the account exactly as it was: the
// session's step, the contact's bookkeeping and the body's effects are kept
// only when the whole opening succeeds. The steps in `OpenSteps` must keep
// the same rule for what they change outside the contact they are given.
//
// A successful opening replaces the stored contact's members (the record
// itself, and the pointers to it, stay): references into its fields taken
// before the call do not survive it.
//
// No locks: the engine calls these under its own lock, after setting SkipG.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/account/inner.h"

namespace zelvo::core {

// What an opening gives: the contact (present also with some errors: a
// body from a known contact that was refused), the body, and the error.
struct Opened {
  std::shared_ptr<Contact> contact;
  Body body;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }

  // A refused opening: no body, and the contact when the refusal came from
  // a known one.
  static Opened Refused(Error e, std::shared_ptr<Contact> contact = nullptr) {
    return Opened{std::move(contact), Body{}, std::move(e)};
  }
};

struct OpenSteps {
  // Envelopes whose inner record carries a handshake record; each decides
  // the whole opening. Absent: err.core.decrypt. A device intro's body is
  // applied with these same steps.
  std::function<Opened(Account&, const OpenSteps&, UnixMillis now, const Inner&)> openDev;  // "dev"
  std::function<Opened(Account&, UnixMillis now, const Inner&)> openReset;  // "reset"
  std::function<Opened(Account&, UnixMillis now, const Inner&)> openIntro;  // "intro"
  // Bodies from the account's own devices (device ID, now, body). Absent:
  // err.core.decrypt.
  std::function<Result<Body>(Account&, Contact& own, DevID, UnixMillis now, Body)> openOwn;
  // Bodies with a group ID. Absent: err.core.decrypt.
  std::function<Result<Body>(Account&, Contact&, DevID, UnixMillis now, Body)> openGroup;
  // The hello signature a pending contact's body must carry. Absent:
  // err.core.decrypt.
  std::function<Status(Contact&, const Body&)> takeHelloSig;
  // A "sigkey" body. Absent: err.core.sigKey.
  std::function<Status(Account&, Contact&, const Body&)> takeSigKey;
  // A "devices" body's list. Absent: err.core.devList.
  std::function<Status(Account&, Contact&, const DeviceList&)> takeDevices;
};

// Opens envelope `envelope` at `now` (Unix ms).
// Errors: err.core.decrypt for a bad envelope or inner record (not JSON,
// "v" other than 1, two handshake records), an undecryptable or invalid
// body, a failed hello signature, a changed ML-DSA-65 key, a handshake kind
// on a device session, from own devices or on a linked device, "sync" from
// a contact, "reset" outside a reset envelope; err.core.unknownSender for a
// message from no known contact without a ratchet key or from a known main
// device without a session; an UnknownDeviceError for a device without a
// session yet; err.core.groupOnly; and the errors of the installed steps.
// The contact comes back with every error raised once the body has been
// decrypted. Aborts only when `a` has no identity (a programming error).
Opened Open(Account& a, const OpenSteps& steps, ByteView envelope, UnixMillis now);

// Applies an opened body from device `d` of `c` at `now` to the account:
// the contact's PeerAt and PeerLv, then the effects of its kind. Gives the
// body, or the refusal. `c` is changed in place even when it refuses
// (Open applies it to a copy); the caller decides what to keep.
Result<Body> openBody(Account& a, const OpenSteps& steps, Contact& c, DevID d, UnixMillis now, Body b);

// The chat timer two sides agree on: theirs when mine is 0; mine when
// theirs is 0 or longer; else theirs.
int64_t MergeTimer(int64_t mine, int64_t theirs);

}  // namespace zelvo::core
