/*
 * Applies creation, edits, departures and received bodies to the groups stored in an account.
 * Three records per group ID belong together: the state in Groups, its author and predecessor in
 * GroupMeta, and the mark in Left. putGroup writes the first two together, setLeft the third.
 * Incoming bodies enter through openGroup, which hands a "group" body to applyGroup; there
 * ApplyState picks the state to keep, and a local edit that lost is rebased and queued in Redo
 * until TakeRedo collects it. Local changes go through CreateGroup, UpdateGroup and LeaveGroup.
 */
#include "core/groups/groupacc.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/secret.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/groups/grouprules.h"
#include "core/ids.h"
#include "core/names.h"

namespace zelvo::core {
namespace {

int64_t seconds(int64_t now_ms) { return now_ms / 1000; }

void putGroup(Account& a, GroupState state, core::GroupMeta meta) {
  // The meta record goes in first because state.ID cannot be relied on once state has been moved.
  // A group already stored is overwritten inside its shared object, so pointers from Group then
  // see the new contents; callers clone whatever old state they still need.
  a.GroupMeta[state.ID] = std::move(meta);
  for (auto& g : a.Groups) {
    if (g && g->ID == state.ID) {
      *g = std::move(state);
      return;
    }
  }
  a.Groups.push_back(std::make_shared<GroupState>(std::move(state)));
}

void setLeft(Account& a, const std::string& id) { a.Left[id] = true; }

// Members of `from` whose key is neither in `to`, nor `own`, nor already
// in `out`, appended to `out` in `from`'s order.
void missingFrom(const GroupState& from, const GroupState& to, ByteView own, std::vector<Member>& out) {
  for (const Member& m : from.Members) {
    if (FindMember(&to, m.DH) || SameKey(m.DH, own)) continue;
    // `out` may already hold members from an earlier call, as in applyGroup, which calls this
    // twice on one list; the scan keeps a member from being listed twice.
    bool seen = false;
    for (const Member& o : out) seen = seen || SameKey(o.DH, m.DH);
    if (!seen) out.push_back(m);
  }
}

}  // namespace

Bytes myDH(const Account& a) { return IDBundle(a).DH; }

std::shared_ptr<Contact> byDH(const Account& a, ByteView dh) {
  for (const auto& c : a.Contacts) {
    if (c && SameKey(c->Peer.DH, dh)) return c;
  }
  return nullptr;
}

bool GroupLeft(const Account& a, std::string_view id) {
  auto it = a.Left.find(std::string(id));
  return it != a.Left.end() && it->second;
}

GroupState* Group(Account& a, std::string_view id) {
  for (auto& g : a.Groups) {
    if (g && g->ID == id) return g.get();
  }
  return nullptr;
}

Member MeMember(const Account& a, int64_t now_ms) {
  Bundle b = IDBundle(a);
  Member m;
  m.Sign = b.Sign;
  m.DH = b.DH;
  if (!a.Primary() && a.Own) {
    m.Box = a.Own->Box;
    m.Notify = a.Own->Notify;
  } else {
    m.Box = a.MyBox();
    m.Notify = a.Notify;
  }
  m.Name = cleanName(a.Name);
  m.Added = seconds(now_ms);
  return m;
}

Body GroupBody(const GroupState& state, int64_t now_ms) {
  Body b = NewBody("group", now_ms);
  b.G = state.ID;
  b.Group = state;
  return b;
}

Member MemberOf(const Contact& c, int64_t now_ms) {
  Member m;
  m.Sign = c.Peer.Sign;
  m.DH = c.Peer.DH;
  m.Box = c.Box;
  m.Notify = c.Notify;
  m.Host = c.Host;
  m.Name = cleanName(c.Name);
  m.Added = seconds(now_ms);
  return m;
}

Result<GroupState> NewGroup(std::string_view name, std::span<const std::shared_ptr<Contact>> contacts,
                            int64_t now_ms, Member me) {
  if (contacts.empty()) return Fail(ErrBadGroup());
  // One place is kept for the creator: 49 contacts plus `me` make the 50 of kMaxGroupMembers.
  if (contacts.size() > kMaxGroupMembers - 1) return Fail(ErrGroupFull());
  me.Admin = true;
  me.Added = seconds(now_ms);
  GroupState s;
  s.ID = NewID();
  s.Name = cleanName(name);
  s.Ver = 1;
  s.Members.push_back(std::move(me));
  for (const auto& c : contacts) {
    if (!c || c->Group) return Fail(ErrBadGroup());
    s.Members.push_back(MemberOf(*c, now_ms));
  }
  if (Status v = ValidState(&s); !v) return Fail(v.error());
  return s;
}

Result<GroupState*> CreateGroup(Account& a, std::string_view name,
                                std::span<const std::shared_ptr<Contact>> contacts, int64_t now_ms) {
  auto s = NewGroup(name, contacts, now_ms, MeMember(a, now_ms));
  if (!s) return Fail(s.error());
  std::string id = s->ID;
  putGroup(a, std::move(*s), core::GroupMeta{myDH(a), std::nullopt});
  return Group(a, id);
}

Result<GroupOut> UpdateGroup(Account& a, const GroupState* edited) {
  if (!edited) return Fail(ErrNoGroup());
  const GroupState* cur = Group(a, edited->ID);
  if (!cur || GroupLeft(a, edited->ID)) return Fail(ErrNoGroup());
  Bytes own = myDH(a);
  if (!IsAdmin(cur, own)) return Fail(ErrNotAdmin());
  // With version 4 stored, only an edit at version 5 passes, which also rules out passing in the
  // stored record itself.
  if (edited->Ver != cur->Ver + 1 || !ValidState(edited) || !FindMember(edited, own)) return Fail(ErrBadGroup());
  GroupState copy = *Clone(edited);
  GroupState before = *Clone(cur);
  GroupOut out{copy, {}};
  missingFrom(before, copy, own, out.Extra);
  putGroup(a, std::move(copy), core::GroupMeta{own, std::move(before)});
  return out;
}

Result<Leaving> LeaveGroup(Account& a, std::string_view id, int64_t now_ms) {
  const GroupState* g = Group(a, id);
  if (!g || GroupLeft(a, id)) return Fail(ErrNoGroup());
  Leaving out;
  out.to = GroupPeers(a, *g).contacts;
  setLeft(a, std::string(id));
  out.body = NewBody("gleave", now_ms);
  out.body.G = std::string(id);
  return out;
}

Peers GroupPeers(const Account& a, const GroupState& state) {
  Peers p;
  Bytes own = myDH(a);
  for (const Member& m : state.Members) {
    if (SameKey(m.DH, own)) continue;
    if (auto c = byDH(a, m.DH)) {
      p.contacts.push_back(std::move(c));
    } else {
      p.members.push_back(m);
    }
  }
  return p;
}

std::shared_ptr<Contact> MemberContact(const Account& a, const GroupState* state, ByteView dh) {
  if (!FindMember(state, dh)) return nullptr;
  return byDH(a, dh);
}

Result<Body> openGroup(Account& a, Contact& c, DevID, int64_t, Body b) {
  if (!a.Primary() && a.SkipG && a.SkipG(b.G)) return Fail(ErrHiddenGroup());
  if (b.T == "group") {
    if (!b.Group) return Fail(ErrBadGroup());
    if (c.Group && !Group(a, b.Group->ID)) return Fail(ErrGroupOnly());
    if (Status s = applyGroup(a, c.Peer.DH, *b.Group); !s) return Fail(s.error());
    return b;
  }
  GroupState* g = Group(a, b.G);
  if (!g || GroupLeft(a, b.G) || !FindMember(g, c.Peer.DH)) return Fail(ErrNotMember());
  if (b.T == "timer") {
    if (!b.Timer) return Fail(ErrBadGroup());
    g->Timer = *b.Timer;
  } else if (b.T == "gleave") {
    auto left = Leave(g, c.Peer.DH);
    if (!left) return Fail(left.error());
    // The existing meta record is passed through unchanged, so a departure does not replace the
    // recorded author or previous state.
    core::GroupMeta meta = a.GroupMeta.contains(b.G) ? a.GroupMeta[b.G] : core::GroupMeta{};
    putGroup(a, std::move(*left), std::move(meta));
  } else if (b.T == "creq") {
    c.Counter = false;
    if (c.Group && c.Asked) {
      c.Group = false;
      c.Asked = false;
      c.Counter = true;
    }
  }
  return b;
}

Status applyGroup(Account& a, ByteView sender, const GroupState& received) {
  Bytes own = myDH(a);
  std::optional<GroupState> current = Clone(Group(a, received.ID));
  const bool readded = current && GroupLeft(a, received.ID);
  if (readded) {
    const Member* was = FindMember(&*current, own);
    const Member* now = FindMember(&received, own);
    // Added tells a new invitation from a late copy of an old state: with 100 held, a received 100
    // is stale and 101 is accepted. When the held state already lacks this account there is
    // nothing to compare, and its presence in the received state is enough.
    if (!now || (was && was->Added >= now->Added)) return Fail(ErrStaleGroup());
  }
  core::GroupMeta meta;
  if (auto it = a.GroupMeta.find(received.ID); it != a.GroupMeta.end()) meta = it->second;
  // `cur` points into the clone, not the stored record, so it still shows the old state when
  // Rebase reads it after putGroup.
  const GroupState* cur = current ? &*current : nullptr;
  auto kept = ApplyState(cur, meta.By, meta.Prev ? &*meta.Prev : nullptr, received, sender, own);
  // The state held since this account was removed knows nothing of the
  // admins promoted since; a later state from one of them that adds this
  // account again is taken as a group new to it.
  if (!kept && readded && kept.error().Is(ErrNotAdmin()) && received.Ver > current->Ver) {
    kept = ApplyState(nullptr, {}, nullptr, received, sender, own);
  }
  if (!kept) return Fail(kept.error());
  // A local edit counts as lost when the state kept has the same version as the held one and the
  // held one was authored here, for example when two admins both edit version 5 into a version 6.
  // An unknown author has an empty By and does not match.
  bool lost = current && kept->State.Ver == current->Ver && SameKey(meta.By, own);
  GroupState winner = kept->State;
  putGroup(a, std::move(kept->State), core::GroupMeta{std::move(kept->By), std::move(kept->Prev)});
  // The state is stored even when it drops this account, so a later state that adds it again can
  // be checked against it; the mark is what makes the group count as left.
  if (!FindMember(&winner, own)) {
    setLeft(a, received.ID);
    return {};
  }
  a.Left.erase(received.ID);
  if (!lost) return {};
  auto rebased = Rebase(meta.Prev ? &*meta.Prev : nullptr, cur, winner, own);
  // Without a rebased state the winner just stored stands and nothing is queued.
  if (!rebased) return {};
  // Members dropped by the lost edit, or by the winner, who are not back in
  // the rebased state: each must still receive it to learn of the removal.
  GroupOut out{*rebased, {}};
  missingFrom(*current, *rebased, own, out.Extra);
  missingFrom(winner, *rebased, own, out.Extra);
  // The winner becomes Prev and this account the author, so the rebased state is recorded like a
  // fresh local edit of the winner.
  putGroup(a, std::move(*rebased), core::GroupMeta{own, std::move(winner)});
  a.Redo.push_back(std::move(out));
  return {};
}

std::vector<GroupOut> TakeRedo(Account& a) {
  std::vector<GroupOut> out = std::move(a.Redo);
  a.Redo.clear();
  return out;
}

}  // namespace zelvo::core
