// Finding a contact's device: where to send to it (Route), who sent an
// envelope (byDevDH), decrypting with a device's session and keeping the
// replaced session of a device only as long as late messages may come.
// Pure lookups and record changes; the engine calls them under its lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/account/inner.h"

namespace zelvo::core {

// A message from a device that has no session here yet. Unwraps to
// err.core.unknownDevice (and reads as its text), so the engine holds the
// envelope until the device is known.
class UnknownDeviceError : public ErrorNode {
 public:
  UnknownDeviceError(Bytes from, std::string contact);
  std::string Message() const override;
  std::span<const Error> Wrapped() const override { return {&cause_, 1}; }

  const Bytes& From() const { return from_; }            // the sender's X25519 public key
  const std::string& Contact() const { return contact_; }  // the contact it was traced to, or empty

 private:
  Bytes from_;
  std::string contact_;
  Error cause_;
};
Error NewUnknownDeviceError(ByteView from, std::string contact);

struct RouteTo {
  Bytes box;     // mailbox address, 32 bytes
  Bytes notify;  // notification key, 32 bytes
};

// Where device `d` of `c` is reached. Device 0: the contact's own Box and
// Notify when both have 32 bytes. Otherwise the device of that ID in the
// contact's list, with the device session's announced Box in place of the
// list's when that one has 32 bytes. None without a list or such a device.
std::optional<RouteTo> Route(const Contact& c, DevID d);

// The devices a body for `c` goes to, in list order. The own contact:
// every device of the own list but this one (none without a list). A
// contact without a list or still awaiting its signed hello: device 0 on
// the main device, nothing on a linked device, which writes only to devices
// it learned from a list. Otherwise every device of the contact's list.
std::vector<DevID> Targets(const Account& a, const Contact& c);

struct Sender {
  std::shared_ptr<Contact> contact;
  DevID device;
};

// The contact and device that own X25519 key `dh`, searched in this order:
// a contact's identity key (device 0); in contact order, a device other
// than 0 in a contact's list; on a linked device, the own contact's
// identity key (device 0); then a device of the own list that is neither 0
// nor this device. None when nothing matches.
std::optional<Sender> byDevDH(const Account& a, ByteView dh);

struct DecryptedDev {
  Body body;
  bool lost = false;  // came through the replaced session
};

// Decrypts `n` with the session of device `d` of `c` (c.R for device 0),
// then with the kept replaced session. When both fail, this device opened
// the session itself and has received nothing on it yet, an
// UnknownDeviceError with `n.From` and the contact's ID; otherwise the
// first error. On success only the session that decrypted changes; after a
// failure the sessions are unspecified, as with decryptBody, so callers
// decrypt on a scratch copy of the contact and drop it.
Result<DecryptedDev> decryptDev(Contact& c, DevID d, const Inner& n);

// Drops the replaced session of device `d` once it is older than 7 days
// before `now` (Unix ms), wiping its keys first.
void pruneLost(Contact& c, DevID d, UnixMillis now);

// Ends the session with device `d` of `c`, if there is one: its ratchet,
// its kept replaced ratchet and its mailbox secret are overwritten with
// zeros, then it leaves Sess.
void dropSession(Contact& c, DevID d);

// Forgets every ratchet of `c`, each overwritten with zeros first: the
// account-level session R, and in each device session its ratchet, its
// unanswered device intro and the kept replaced ratchet with its time. The
// device sessions themselves stay, with their mailbox address, mailbox
// secret and times. Never fails.
void dropRatchets(Contact& c);

}  // namespace zelvo::core
