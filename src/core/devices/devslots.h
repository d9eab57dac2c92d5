// The per-device session slots of a contact: the ratchet that serves one
// of its devices (the contact's account-level R for device 0, the device
// session's own ratchet for any other) and the session record kept beside
// it. Plain record changes; the engine calls them under its lock.
#pragma once

#include <optional>

#include "core/account/contact.h"
#include "core/devices/device.h"
#include "core/session/ratchet.h"

namespace zelvo::core {

// The ratchet of device `d`, or nullptr: c.R for device 0, else the R of
// its session record (none without a record).
Ratchet* Session(Contact& c, DevID d);
const Ratchet* Session(const Contact& c, DevID d);

// Sets (or, with nullopt, clears) the ratchet of device `d`: c.R for
// device 0, else the R of its session record, made when missing.
void setSession(Contact& c, DevID d, std::optional<Ratchet> r);

// The session record of device `d`, made when missing.
DevSess& dsess(Contact& c, DevID d);

// The record of device `d`, or nullptr.
DevSess* findSess(Contact& c, DevID d);
const DevSess* findSess(const Contact& c, DevID d);

// Forgets a record's intro bookkeeping: its own intro (MyAt, Out, OutAt)
// and the replaced session (Lost, LostR, LostAt). Wipes nothing: callers
// wipe a replaced ratchet they drop.
void forgetIntros(DevSess& s);

// A message from device `d` opened on the record's current ratchet: the
// device has answered, so its pending intro is dropped.
void answered(Contact& c, DevID d);

}  // namespace zelvo::core
