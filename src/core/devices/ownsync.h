// Bodies from the account's own devices: which kinds an own device may
// send ("sync", "devices", "box"), the direction rules of every sync
// operation (some only the main device sends, some only the main device
// takes), and the records that change the protocol state here: group
// bodies the main device relays, copies of group bodies this account sent,
// group states, shared contacts and the unlink notice. Every other record
// is handed back for the engine.
//
// No locks: the engine calls these under its own lock.
#pragma once

#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/account/sync.h"
#include "core/devices/device.h"

namespace zelvo::core {

// Applies body `b` from own device `from` (the own contact `own`) at
// `now`; gives the body back for the engine (a "sync" body with its
// record's Prev and Merged filled in). "devices" takes the own list; "box"
// takes the sender's new mailbox (device 0: the own contact's; another
// device: its session record's announced mailbox).
// Errors: err.core.decrypt for any other kind; openSync's; takeDevices'.
Result<Body> openOwn(Account& a, Contact& own, DevID from, UnixMillis now, Body b);

// Checks a sync record's direction and applies what belongs here. A
// main-device-only operation from a linked device, or a main-device-bound
// one ("trust", "alive", "bye") on a linked device: err.core.decrypt.
// "in" for a group: the relayed body goes through the group rules as sent
// by the settled contact with the record's signing key (else
// err.core.notMember). "sent" of a "group" body: its state is applied as
// this account's own, with Prev the state held before; of a "gleave": the
// held group is marked left (else err.core.noGroup). "gstate":
// takeGroupState. "unlink": marks the account Unlinked. "contact":
// takeSyncContact, whose merged ID goes into Merged.
Status openSync(Account& a, DevID from, Sync& s, UnixMillis now);

// A group state from the main device replaces the held one unless that is
// newer, with its meta record (empty when the record carries none) and its
// left mark.
void takeGroupState(Account& a, const Sync& s);

}  // namespace zelvo::core
