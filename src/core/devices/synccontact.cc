/*
 * Builds the record of a contact that a main device shares, and applies such a record to an
 * account. takeSyncContact refuses a bad list or the account's own key first, then merges if the
 * record replaces a known contact's keys, and only then looks up the DH key, so that the lookup
 * sees the merge's result. What it finds is updated, otherwise a contact is added; on both paths a
 * device list goes through takeDevices.
 */
#include "core/devices/synccontact.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/account/pqupgrade.h"
#include "core/devices/devhandshake.h"
#include "core/devices/devroute.h"
#include "core/devices/devsign.h"
#include "core/devices/devslots.h"
#include "core/devices/owndevices.h"
#include "core/devices/takedevices.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/names.h"
#include "crypto/mldsa65.h"

namespace zelvo::core {

namespace {


// Step 3: the main device replaced the contact's keys by a merge.
Status mergeInto(Account& a, Contact& c, const SyncContact& sc, std::string& merged) {
  if (std::shared_ptr<Contact> d = byDH(a, sc.Peer.DH)) {
    // If d is c itself, c already holds this DH key under another signing key, so the record
    // contradicts it and there is nothing to merge.
    if (d.get() == &c || !SameKey(d->Peer.Sign, sc.Peer.Sign)) return Fail(ErrDevList());
    merged = d->ID;
    MergeKeys(a, c, *d);
    return {};
  }
  if (byDevDH(a, sc.Peer.DH)) return Fail(ErrDevList());
  // No contact holds the new keys, so a local one carries them into the merge; `merged` stays
  // empty because no stored contact was absorbed.
  Contact d;
  d.Peer = sc.Peer;
  d.Box = sc.Box;
  d.Notify = sc.Notify;
  d.Host = sc.Host;
  d.PeerLv = sc.PeerLv;
  MergeKeys(a, c, d);
  return {};
}

// Step 4.1: the contact with the record's keys takes its fields.
Status update(Account& a, Contact& e, const SyncContact& sc, UnixMillis reset) {
  e.Peer.PQ = sc.Peer.PQ;
  e.Name = sc.Name;
  e.Timer = sc.Timer;
  e.Group = sc.Group;
  // A held 1 outlasts an incoming 0, but an incoming 2 still replaces it.
  if (!(e.Trust == 1 && sc.Trust == 0)) e.Trust = sc.Trust;
  if (!reset.IsZero()) {
    e.Box = sc.Box;
    e.Notify = sc.Notify;
    resetPhone(e, reset);
  }
  e.PeerLv = std::max(e.PeerLv, sc.PeerLv);
  // Only a higher version is passed on, since takeDevices would answer an older one with
  // ErrDevStale and fail the whole record.
  if (sc.Devs && (!e.Devs || e.Devs->Ver < sc.Devs->Ver)) return takeDevices(a, e, *sc.Devs);
  return {};
}

}  // namespace

std::optional<SyncContact> SyncContactOf(const Account& a, const Contact& c) {
  if (!a.Primary() || c.Pending() || c.Peer.PQ.empty()) return std::nullopt;
  SyncContact sc;
  sc.ID = c.ID;
  sc.Name = cleanName(c.Name);
  sc.Host = c.Host;
  sc.Peer = c.Peer;
  sc.Box = c.Box;
  sc.Notify = c.Notify;
  sc.Trust = c.Trust;
  sc.Timer = c.Timer;
  sc.Group = c.Group;
  sc.PeerLv = c.PeerLv;
  sc.Devs = c.Devs;
  return sc;
}

Status takeSyncContact(Account& a, const SyncContact& sc, UnixMillis now, UnixMillis reset, std::string& merged) {
  merged.clear();
  if (sc.Devs && !Check(sc.Devs, sc.Peer)) return Fail(ErrDevList());  // 1
  if (SameKey(sc.Peer.Sign, IDBundle(a).Sign)) return Fail(ErrDevList());  // 2
  std::shared_ptr<Contact> c = a.ContactByID(sc.ID);  // 3
  // Without Trust 2, a changed signing key under a known ID is not merged; unless another contact
  // holds the DH key, the ID check further down refuses it.
  if (c && sc.Trust == 2 && !SameKey(c->Peer.Sign, sc.Peer.Sign)) {
    if (Status s = mergeInto(a, *c, sc, merged); !s) return s;
  }
  if (std::shared_ptr<Contact> e = byDH(a, sc.Peer.DH)) {  // 4
    // An empty held PQ key counts as a match, which lets update fill it in; one already held must
    // be equal.
    bool same_keys = SameKey(e->Peer.Sign, sc.Peer.Sign) && (e->Peer.PQ.empty() || SameKey(e->Peer.PQ, sc.Peer.PQ));
    if (!same_keys) return Fail(ErrDevList());
    return update(a, *e, sc, reset);
  }
  if (byDevDH(a, sc.Peer.DH) || a.ContactByID(sc.ID)) return Fail(ErrDevList());  // 6
  auto fresh = std::make_shared<Contact>();  // 5
  fresh->ID = sc.ID;
  fresh->Name = sc.Name;
  fresh->Host = sc.Host;
  fresh->Peer = sc.Peer;
  fresh->Box = sc.Box;
  fresh->Notify = sc.Notify;
  fresh->Trust = sc.Trust;
  fresh->Timer = sc.Timer;
  fresh->Group = sc.Group;
  fresh->PeerLv = sc.PeerLv;
  fresh->Added = ToSeconds(now).count();
  a.Contacts.push_back(fresh);
  if (sc.Devs) {
    if (Status s = takeDevices(a, *fresh, *sc.Devs); !s) {
      a.Contacts.erase(std::find(a.Contacts.begin(), a.Contacts.end(), fresh));
      return s;
    }
  }
  return {};
}

void resetPhone(Contact& c, UnixMillis r) {
  DevSess& s = dsess(c, DevID{0});
  if (s.LostR && UnixMillis(s.LostAt) >= r) {  // 1
    if (c.R) c.R->Wipe();
    c.R = std::move(s.LostR);
    s.EK = s.Lost;
    s.At = s.LostAt;
    forgetIntros(s);
    // Step 3 is not needed here: At is now LostAt, which is no earlier than r.
    return;
  }
  // With r = 1,000,000 and the skew of 600,000 ms, an own intro at 1,600,000 is too early and one
  // at 1,600,001 survives; without an own intro, the peer's counts from 1,000,000 on.
  const bool survives = c.R && !s.EK.empty() &&
                        ((s.MyAt == 0 && UnixMillis(s.At) >= r) || UnixMillis(s.MyAt) > r.Plus(kIntroSkewMs));
  if (!survives) {  // 2
    if (c.R) c.R->Wipe();
    if (s.LostR) s.LostR->Wipe();
    c.R.reset();
    s.R.reset();
    s.EK.clear();
    forgetIntros(s);
  }
  // For r = 5,000 the floor is 4,999, which an intro stamped exactly 5,000 still exceeds.
  s.At = std::max(s.At, r.Minus(1).count());  // 3
}

}  // namespace zelvo::core
