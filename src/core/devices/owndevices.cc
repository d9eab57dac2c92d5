/*
 * Builds, signs and stores the account's device list, and keeps the own contact's session records
 * in step with it. The first list, a renewal, a link and an unlink all go through issue, which
 * adds a fresh main entry, signs, checks and only then stores. Their changes to session records
 * follow a successful issue. MyDevices points into the own contact and issue overwrites the list
 * behind that pointer, so callers copy what they need from the old list first.
 */
#include "core/devices/owndevices.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/account/seal.h"
#include "core/devices/devroute.h"
#include "core/devices/devsign.h"
#include "core/groups/group.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/names.h"
#include "crypto/random.h"

namespace zelvo::core {

namespace {

constexpr size_t kKEMSeedSize = 64;

const Identity& me(const Account& a) {
  if (!a.Me) std::abort();  // an account record always holds its identity
  return *a.Me;
}


}  // namespace

Bundle IDBundle(const Account& a) {
  if (a.Owner) return *a.Owner;
  return me(a).Bundle();
}

const DeviceList* MyDevices(const Account& a) {
  if (!a.Own || !a.Own->Devs) return nullptr;
  return &*a.Own->Devs;
}

Contact& ownContact(Account& a) {
  if (!a.Own) {
    auto own = std::make_shared<Contact>();
    own->ID = std::string(kOwnID);
    own->Peer = me(a).Bundle();
    own->Trust = 1;
    own->PeerPQ = 1;
    own->PeerLv = kProtocolLevel;
    a.Own = std::move(own);
  }
  return *a.Own;
}

std::optional<mlkeminc::DecapsKey> devKEMKey(const Account& a) {
  // Never draws a seed, unlike devKEM, so openDev and devAttribute can ask for the key without
  // changing the account.
  if (a.DevKEM.size() != kKEMSeedSize) return std::nullopt;
  Result<mlkeminc::DecapsKey> key = mlkeminc::NewDecapsKey(a.DevKEM.view());
  if (!key) return std::nullopt;
  return std::move(*key);
}

mlkeminc::DecapsKey devKEM(Account& a) {
  // A new seed means a new public key, so a seed of the right size is always kept.
  if (a.DevKEM.size() != kKEMSeedSize) a.DevKEM = Secret(crypto::Rand(kKEMSeedSize));
  std::optional<mlkeminc::DecapsKey> key = devKEMKey(a);
  if (!key) std::abort();  // a 64-byte seed always gives a key
  return std::move(*key);
}

Device ThisDevice(Account& a, std::string_view name, int64_t kind, UnixMillis now) {
  Device d;
  d.ID = a.DevID;
  d.Kind = kind;
  d.DH = me(a).Bundle().DH;
  // devKEM may store a new seed in the account, which is why this method takes it non-const.
  d.KEM = devKEM(a).EncapsulationKey().Bytes();
  d.Box = BoxAddr(a.BoxSecret.view());
  d.Notify = a.Notify;
  d.Name = cleanName(name);
  d.At = now.count();
  return d;
}

Result<DeviceList> issue(Account& a, const std::vector<Device>& linked, UnixMillis now) {
  // The main device counts towards the limit: with nine allowed, eight linked devices pass and
  // nine are refused.
  if (linked.size() + 1 > kMaxDevices) return Fail(ErrDevFull());
  const DeviceList* old = MyDevices(a);
  // The stored version comes from a file: one at the top of the range has no
  // successor a list may carry.
  if (old && old->Ver >= kMaxListVer) return Fail(ErrDevList());
  Device main = ThisDevice(a, "", kKindMain, now);
  DeviceList list;
  if (old && !old->Devs.empty()) {
    main.Name = old->Devs[0].Name;
    main.At = old->Devs[0].At;
    // The version rises even when the clock has gone back: with an old version of 5000, a time of
    // 4000 gives 5001 and a time of 9000 gives 9000.
    list.Ver = std::max(old->Ver + 1, now.count());
  } else {
    list.Ver = std::max<int64_t>(now.count(), 1);
  }
  list.At = now.count();
  list.Devs.reserve(linked.size() + 1);
  list.Devs.push_back(std::move(main));
  list.Devs.insert(list.Devs.end(), linked.begin(), linked.end());
  signDevices(me(a), list);
  if (Status s = Check(list, me(a).Bundle()); !s) return Fail(s.error());
  ownContact(a).Devs = list;
  return list;
}

Ensured EnsureDevices(Account& a, UnixMillis now) {
  if (a.Primary() && !MyDevices(a)) {
    if (!issue(a, {}, now)) return {};
    // The list is looked up again because the own contact may not have existed before issue made
    // it.
    return {MyDevices(a), true};
  }
  return {MyDevices(a), false};
}

Result<Renewed> RenewDevices(Account& a, UnixMillis now) {
  if (!a.Primary()) return Fail(ErrNotPrimary());
  Renewed out;
  if (const DeviceList* old = MyDevices(a)) {
    for (const Device& d : old->Devs) {
      if (d.ID.v == 0) continue;
      // Collected before issue replaces the list and dropSession runs. A listed device without a
      // 32-byte secret here adds no entry.
      auto s = a.Own->Sess.find(d.ID);
      if (s != a.Own->Sess.end() && s->second.BoxSec.size() == 32) out.boxes.push_back(s->second.BoxSec);
    }
  }
  Result<DeviceList> list = issue(a, {}, now);
  if (!list) return Fail(list.error());
  Contact& own = *a.Own;
  // The IDs are copied out first so that dropSession does not run while own.Sess is being
  // iterated. Every session but device 0's goes, listed or not.
  std::vector<DevID> ids;
  for (const auto& [id, s] : own.Sess) {
    if (id.v != 0) ids.push_back(id);
  }
  for (DevID id : ids) dropSession(own, id);
  out.list = std::move(*list);
  return out;
}

Result<DeviceList> LinkDevice(Account& a, const Device& d, const Secret& box_secret, UnixMillis now) {
  if (!a.Primary()) return Fail(ErrNotPrimary());
  if (d.ID.v == 0 || d.Kind == kKindMain || !d.wellFormed() || box_secret.size() != 32 ||
      !SameKey(d.Box, BoxAddr(box_secret.view()))) {
    return Fail(ErrDevList());
  }
  // byDevDH looks a key up across the account, so one key cannot come to stand for two devices;
  // the test below covers the own list, and IDs as well.
  if (SameKey(d.DH, me(a).Bundle().DH) || byDevDH(a, d.DH)) return Fail(ErrDevList());
  const DeviceList* old = MyDevices(a);
  if (old && (Find(a.Own->Devs, d.ID) || ByDH(a.Own->Devs, d.DH))) return Fail(ErrDevList());
  std::vector<Device> linked;
  // Relies on the main device being the first entry, as issue places it; issue puts a fresh main
  // entry in front again.
  if (old) linked.assign(old->Devs.begin() + 1, old->Devs.end());
  linked.push_back(d);
  Result<DeviceList> list = issue(a, linked, now);
  if (!list) return Fail(list.error());
  // Comes after issue because operator[] makes a record, and a refused link must leave none
  // behind. a.Own is set by then, since issue stores the list through ownContact.
  a.Own->Sess[d.ID].BoxSec = box_secret;
  return list;
}

Result<Unlinking> UnlinkDevice(Account& a, DevID id, UnixMillis now) {
  if (!a.Primary()) return Fail(ErrNotPrimary());
  const DeviceList* old = MyDevices(a);
  if (id.v == 0 || !old || !Find(a.Own->Devs, id)) return Fail(ErrDevList());
  std::vector<Device> linked;
  for (const Device& d : old->Devs) {
    // Device 0 is left out because issue adds it itself: unlinking 3 from the list 0, 3, 5 passes
    // on 5 alone, and the new list is 0, 5.
    if (d.ID.v != 0 && d.ID != id) linked.push_back(d);
  }
  Result<DeviceList> list = issue(a, linked, now);
  if (!list) return Fail(list.error());
  Unlinking out{std::move(*list), Secret()};
  // The secret is copied out before dropSession; it stays empty when there is no record for the
  // device.
  if (auto s = a.Own->Sess.find(id); s != a.Own->Sess.end()) out.box = s->second.BoxSec;
  dropSession(*a.Own, id);
  return out;
}

std::optional<Body> DevicesBody(const Account& a, UnixMillis now) {
  const DeviceList* list = MyDevices(a);
  if (!list) return std::nullopt;
  Body b = NewBody("devices", now);
  b.Devs = *list;
  return b;
}

bool DevicesDue(const Account& a, const Contact& c) {
  const DeviceList* list = MyDevices(a);
  if (!a.Primary() || !list || IsOwn(a, c) || c.Pending() || c.PeerLv < NeedLv("devices")) return false;
  // A contact sent version 5000 is due once the list reaches 5001, and not while both are equal.
  return c.DevsSent < list->Ver;
}

}  // namespace zelvo::core
