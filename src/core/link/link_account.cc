/*
 * Hands the main device's account to a newly linked device. LinkCopy builds the copy on the main
 * device without hidden chats or session state, ReadLinkAccount parses the record on the other
 * side, and AdoptLink installs it once checkCopy has gone through it. Those checks come before the
 * first write, so a refused copy leaves the account unchanged. The receiving account must already
 * have its keys and device ID, but no owner or contacts.
 */
#include "core/link/link_account.h"

#include <algorithm>

#include "base/secret.h"
#include "core/devices/devsign.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/names.h"
#include "core/patterns.h"

namespace zelvo::core {
namespace {

std::string groupKey(std::string_view id) { return "g" + std::string(id); }

bool isHidden(const HiddenChats& hidden, std::string_view key) { return hidden.contains(key); }

bool isLeft(const std::map<std::string, bool>& left, const std::string& id) {
  auto it = left.find(id);
  return it != left.end() && it->second;
}

// A contact as no device's session may follow from it.
void dropSessionState(Contact& c) {
  c.R.reset();
  c.Sess.clear();
  c.SignTr.clear();
  c.WaitTr.clear();
  c.WaitPQ.clear();
}

bool lowerHex(std::string_view s, size_t n) {
  return s.size() == n &&
         std::all_of(s.begin(), s.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// What a shared contact must be before it becomes part of this account:
// its ID ends up in store record names, its name on screen, its host in
// relay addresses.
bool contactOK(const Contact& c, const Bundle& owner) {
  if (!lowerHex(c.ID, 16) || !nameOK(c.Name) || !HostOK(c.Host)) return false;
  if (c.Peer.Sign.size() != 32 || c.Peer.DH.size() != 32 || c.Box.size() != 32 || c.Notify.size() != 32) {
    return false;
  }
  if (c.Peer.Sign == owner.Sign) return false;
  if (c.Trust < 0 || c.Trust > 2 || !ValidTimer(c.Timer) || c.PeerLv < 0 || c.PeerLv > 255) return false;
  // A contact without a device list passes; a list that is present must pass Check against the
  // contact's own identity keys.
  return !c.Devs || Check(c.Devs, c.Peer).has_value();
}

// No X25519 key may stand for two parties: the own devices' keys first,
// then each contact's identity key and its other devices' keys.
bool keysDistinct(const LinkAccount& copy) {
  std::set<Bytes> taken;
  for (const Device& d : copy.Devs->Devs) taken.insert(d.DH);
  std::set<std::string> ids;
  for (const auto& c : copy.Contacts) {
    if (!ids.insert(c->ID).second || !taken.insert(c->Peer.DH).second) return false;
    if (!c->Devs) continue;
    // Starts at 1 because entry 0 stands for the identity key inserted above; inserting that again
    // would fail and refuse the contact.
    for (size_t i = 1; i < c->Devs->Devs.size(); ++i) {
      if (!taken.insert(c->Devs->Devs[i].DH).second) return false;
    }
  }
  return true;
}

Status checkCopy(Account& a, const LinkAccount& copy) {
  if (a.DevID.v == 0 || a.Owner || !a.Contacts.empty() || !a.Me) return Fail(ErrDevList());
  const std::optional<Bundle>& owner = copy.Owner;
  if (!owner || owner->Sign.size() != 32 || owner->DH.size() != 32 || owner->PQ.size() != 1952) {
    return Fail(ErrDevList());
  }
  if (Status s = Check(copy.Devs, *owner); !s) return s;
  const Device* me = Find(copy.Devs, a.DevID);
  // The entry must carry this device's own DH key, KEM key and box. Finding it also proves the
  // list is not empty, which AdoptLink needs for front().
  if (me == nullptr || me->DH != ToBytes(a.Me->DHKey().PublicKey()) ||
      me->KEM != devKEM(a).EncapsulationKey().Bytes() || me->Box != a.MyBox()) {
    return Fail(ErrDevList());
  }
  for (const auto& c : copy.Contacts) {
    // kOwnID is reserved for the contact that AdoptLink builds itself, so a shared one may not use
    // it.
    if (c == nullptr || c->ID == kOwnID || !contactOK(*c, *owner)) return Fail(ErrDevList());
  }
  if (!keysDistinct(copy)) return Fail(ErrDevList());
  // Group IDs become chat keys and store record names too.
  for (const auto& g : copy.Groups) {
    if (!ValidState(g.get()) || !ChatKeyOK(groupKey(g->ID))) return Fail(ErrDevList());
  }
  return {};
}

}  // namespace

std::optional<std::string> VisibleMember(const Account& a, const Contact& c, const HiddenChats& hidden) {
  for (const auto& g : a.Groups) {
    if (g == nullptr || isHidden(hidden, groupKey(g->ID)) || isLeft(a.Left, g->ID)) continue;
    for (const Member& m : g->Members) {
      // Matches by signing key; the first visible group in the account's order that lists the
      // contact supplies the name.
      if (m.Sign == c.Peer.Sign) return m.Name;
    }
  }
  return std::nullopt;
}

Result<LinkAccount> LinkCopy(const Account& a, const HiddenChats& hidden) {
  if (!a.Primary()) return Fail(ErrNotPrimary());
  const DeviceList* own = MyDevices(a);
  if (own == nullptr) return Fail(ErrDevList());
  LinkAccount copy;
  copy.Owner = IDBundle(a);
  copy.Name = a.Name;
  copy.ReadReceipts = a.ReadReceipts;
  copy.Devs = *own;
  for (const auto& c : a.Contacts) {
    if (c == nullptr || c->Pending()) continue;
    auto out = std::make_shared<Contact>(*c);
    // A hidden contact goes along only when a visible group lists it. It is then sent as
    // group-only, under the name that group gives it and with the timer off, which keeps the
    // hidden chat's own name and timer out of the copy.
    if (isHidden(hidden, c->ID)) {
      std::optional<std::string> member = VisibleMember(a, *c, hidden);
      if (!member) continue;
      out->Group = true;
      out->Name = *member;
      out->Timer = 0;
    }
    dropSessionState(*out);
    copy.Contacts.push_back(std::move(out));
  }
  for (const auto& g : a.Groups) {
    // Skipping a hidden group here also leaves out its Left and GroupMeta entries, whose keys
    // would reveal its ID.
    if (g == nullptr || isHidden(hidden, groupKey(g->ID))) continue;
    copy.Groups.push_back(g);
    if (isLeft(a.Left, g->ID)) copy.Left[g->ID] = true;
    if (auto meta = a.GroupMeta.find(g->ID); meta != a.GroupMeta.end()) copy.GroupMeta[g->ID] = meta->second;
  }
  // Through JSON, so the copy shares no record (groups, contacts) with the
  // live account. The text holds every contact's keys: wiped once read.
  std::string text = json::Encode(copy);
  Result<LinkAccount> out = json::Decode<LinkAccount>(text);
  SecureWipe(text.data(), text.size());
  return out;
}

Result<LinkAccount> ReadLinkAccount(ByteView record) {
  Result<LinkAccount> copy =
      json::Decode<LinkAccount>(std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
  // Only the presence of the device list is tested here; its contents and the contacts are judged
  // later by checkCopy.
  if (!copy || !copy->Devs) return Fail(ErrLink());
  return copy;
}

Status AdoptLink(Account& a, LinkAccount copy) {
  if (Status s = checkCopy(a, copy); !s) return s;
  // Done again although LinkCopy did it, because this copy was read from a record and checkCopy
  // does not refuse leftover session state.
  for (auto& c : copy.Contacts) dropSessionState(*c);
  // This reference points into copy.Devs, and the own contact takes copies of Owner and Devs, so
  // it must be complete before copy.Owner is moved from below.
  const Device& main = copy.Devs->Devs.front();
  auto own = std::make_shared<Contact>();
  own->ID = std::string(kOwnID);
  own->Peer = *copy.Owner;
  own->Box = main.Box;
  own->Notify = main.Notify;
  own->Trust = 1;
  own->PeerPQ = 1;
  own->PeerLv = 7;
  own->Devs = *copy.Devs;

  a.Owner = std::move(copy.Owner);
  // The account name is cleaned rather than refused, unlike a contact's name, which contactOK
  // rejects when it is not acceptable.
  a.Name = cleanName(copy.Name);
  a.ReadReceipts = copy.ReadReceipts;
  a.Own = std::move(own);
  a.Contacts = std::move(copy.Contacts);
  a.Groups = std::move(copy.Groups);
  a.Left = std::move(copy.Left);
  a.GroupMeta = std::move(copy.GroupMeta);
  a.Invites.clear();
  a.Old.clear();
  a.Redo.clear();
  return {};
}

}  // namespace zelvo::core
