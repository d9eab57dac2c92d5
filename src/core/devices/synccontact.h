// Contacts as the main device shares them with its linked devices: the
// record it sends, how a linked device takes one (adding, updating or
// merging contacts), and how a linked device re-aligns its session with a
// contact's main device after the main device reports that the contact's
// phone started afresh.
//
// No locks: the engine calls these under its own lock.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/contact.h"
#include "core/account/sync.h"

namespace zelvo::core {

// The record of `c` for the linked devices: its ID, cleaned name, host,
// keys, mailbox, notification key, trust, timer, group flag, level and
// list. None on a linked device, for a pending contact and for a contact
// without an ML-DSA-65 key (such contacts are not shared).
std::optional<SyncContact> SyncContactOf(const Account& a, const Contact& c);

// Takes a contact record from the main device at `now`; `reset` (zero for
// none) is when the contact's phone started afresh. When the main
// device replaced the contact's keys by a merge, the contact that holds
// the new keys (its ID comes back in `merged`), or a temporary one made
// from the record, is merged into the contact with the record's ID. Then
// the contact with the record's identity key takes the record's name,
// timer, group flag, trust (a verified contact stays verified), level and
// newer list; or a new contact is added (and removed again when its list
// is refused). A merge and the updates made before a refused list stay.
// Errors: err.core.devList (a list that fails its check, the account's own
// key, a conflicting merge, keys that belong to another contact or
// device); takeDevices' errors.
Status takeSyncContact(Account& a, const SyncContact& sc, UnixMillis now, UnixMillis reset, std::string& merged);

// On a linked device, after the main device reported that `c`'s phone
// started afresh at `reset`: a replaced session with the
// contact's device 0 from that time on becomes current again; else the
// current session survives only when it was made after the restart (its
// own intro more than 10 minutes after, or the peer's intro at or after
// it), and is dropped otherwise. The record's intro time ends at least at
// reset - 1, so older intros of the old phone are refused.
void resetPhone(Contact& c, UnixMillis reset);

}  // namespace zelvo::core
