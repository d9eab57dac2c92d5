/*
 * Decides whether a device list may replace the one a contact holds, then carries out what the
 * change means for sessions and mailboxes. takeDevices finishes its checks before it touches a
 * session, and checkLinked only collects the contacts that must give way, leaving their change to
 * step 6.
 */
#include "core/devices/takedevices.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/account/seal.h"
#include "core/devices/devroute.h"
#include "core/devices/devsign.h"
#include "core/devices/devslots.h"
#include "core/groups/group.h"
#include "core/errors.h"

namespace zelvo::core {

namespace {


// The refusals of a list's linked devices, in list order. Fills `marked`
// with the contacts whose lists lose a key to the own list.
Status checkLinked(const Account& a, const Contact& c, bool own, const DeviceList& list,
                   std::vector<std::shared_ptr<Contact>>& marked) {
  const Bytes mine = a.Me->Bundle().DH;
  // Entry 0 is the main device, so the linked ones start at 1.
  for (size_t i = 1; i < list.Devs.size(); ++i) {
    const Device& d = list.Devs[i];
    if (!own && SameKey(d.DH, mine)) return Fail(ErrDevList());
    // IDs are compared rather than addresses, because c may be a copy of the stored contact.
    if (std::optional<Sender> owner = byDevDH(a, d.DH); owner && owner->contact->ID != c.ID) {
      bool contact_device = owner->device.v != 0 && !IsOwn(a, *owner->contact);
      if (!own || !contact_device) return Fail(ErrDevList());
      // byDevDH names a single owner, yet several contacts may list the same key, so each of them
      // is collected, once.
      for (const auto& other : a.Contacts) {
        if (other && ByDH(other->Devs, d.DH) &&
            std::find(marked.begin(), marked.end(), other) == marked.end()) {
          marked.push_back(other);
        }
      }
    }
    // Sessions are looked up by device ID, so a new key under a kept ID would inherit the old
    // key's session.
    if (const Device* was = Find(c.Devs, d.ID); was && !SameKey(was->DH, d.DH)) return Fail(ErrDevList());
  }
  return {};
}

}  // namespace

Status takeDevices(Account& a, Contact& c, const DeviceList& list) {
  if (!a.Me) std::abort();  // an account record always holds its identity
  c.DevAdded.clear();  // 1
  c.DevRemoved.clear();
  const bool own = IsOwn(a, c);
  if (own && a.Primary()) return Fail(ErrDevList());  // 2
  if (Status s = Check(list, c.Peer); !s) return s;   // 3
  if (c.Devs && *c.Devs == list) return {};           // the held list again
  // An identical list has already returned, so an equal version here means different content:
  // holding 5, it refuses 4 and 5 and takes 6.
  if (c.Devs && c.Devs->Ver >= list.Ver) return Fail(ErrDevStale());  // 4
  std::vector<std::shared_ptr<Contact>> marked;
  if (Status s = checkLinked(a, c, own, list, marked); !s) return s;  // 5

  for (const auto& m : marked) {  // 6
    if (!m->Devs) continue;
    // The sessions go first, as their IDs are read from the list that is then reset.
    for (const Device& d : m->Devs->Devs) {
      if (d.ID.v != 0) dropSession(*m, d.ID);
    }
    m->Devs.reset();
  }
  for (size_t i = 1; i < list.Devs.size(); ++i) {  // 7
    if (!Find(c.Devs, list.Devs[i].ID)) c.DevAdded.push_back(list.Devs[i]);
  }
  if (c.Devs) {
    for (const Device& old : c.Devs->Devs) {  // 8
      if (old.ID.v == 0 || Find(list, old.ID)) continue;
      c.DevRemoved.push_back(old);
      dropSession(c, old.ID);
    }
    for (size_t i = 1; i < list.Devs.size(); ++i) {  // 9
      const Device& now = list.Devs[i];
      const Device* was = Find(c.Devs, now.ID);
      DevSess* s = findSess(c, now.ID);
      if (was && s && !SameKey(was->Box, now.Box)) s->Box.clear();
    }
    const Device& old_main = c.Devs->Devs[0];  // 10
    const Device& new_main = list.Devs[0];
    if (own && (!SameKey(old_main.Box, new_main.Box) || !SameKey(old_main.Notify, new_main.Notify))) {
      c.Box = new_main.Box;
      c.Notify = new_main.Notify;
    }
  }
  // Steps 7 to 10 compare against the old list, and old_main refers into it, so the replacement
  // has to come after them.
  c.Devs = list;  // 11
  if (own) {  // 12
    const Device* me = Find(c.Devs, a.DevID);
    // The flag is only set here; a later list that names this device again does not clear it.
    if (!me || !SameKey(me->DH, a.Me->Bundle().DH)) a.Unlinked = true;
  }
  return {};
}

}  // namespace zelvo::core
