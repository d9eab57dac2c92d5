// Taking a new device list for a contact, or on a linked device for the own
// contact: the list must be signed by the contact's identity, newer than
// the one held, and may not claim a key that belongs to someone else, with
// one exception: the own list wins over what a contact's list claims about
// one of its linked devices. No locks: the engine calls it under its own.
#pragma once

#include "base/error.h"
#include "core/account/account.h"
#include "core/account/contact.h"
#include "core/devices/device.h"

namespace zelvo::core {

// Takes `list` for `c` (the stored contact or the opening's copy of it).
// Every refusal comes before any change, and leaves `c` with its old list
// and sessions and with empty DevAdded and DevRemoved. On success:
// DevAdded and DevRemoved name the linked devices the list added and
// removed; a removed device's session is dropped; a kept device that moved
// to another mailbox loses its announced mailbox; contacts whose lists
// named a key the own list now gives to an own device lose their lists and
// their linked devices' sessions; the own contact follows its main entry's
// mailbox and notification key; and a linked device that the own list no
// longer names under its ID and key is marked Unlinked.
// Errors: err.core.devList (the own list on the main device; a list that
// fails its check; a contact's list naming this device's key; a key that
// belongs to another contact or device; a kept ID with another key);
// err.core.devStale for a version not above the held one. The very list
// already held, delivered again (a contact's list reaches a linked device
// both from the contact and in the main device's contact records), is
// taken without any change: refusing it would also discard the session its
// envelope opened.
Status takeDevices(Account& a, Contact& c, const DeviceList& list);

}  // namespace zelvo::core
