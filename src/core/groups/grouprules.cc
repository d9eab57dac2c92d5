/*
 * Computes new group states from old ones on copies, so a refused change leaves nothing half done.
 * Admin edits run as a step inside adminOp, which handles the right, the version and the final
 * validity check, so a step only makes its change and reports its own errors. ApplyState judges a
 * received state, with wins and revokes settling rival edits at one version. Rebase then carries
 * an admin's lost edit over to the winner.
 */
#include "core/groups/grouprules.h"

#include <algorithm>

#include "core/errors.h"
#include "core/names.h"

namespace zelvo::core {

namespace {

bool lessKey(ByteView a, ByteView b) { return std::ranges::lexicographical_compare(a, b); }

bool validNow(const GroupState& s) { return ValidState(&s).has_value(); }

}  // namespace

Result<GroupState> adminOp(const GroupState* s, ByteView actor, const EditStep& step) {
  if (s == nullptr) return Fail(ErrNoGroup());
  if (!IsAdmin(s, actor)) return Fail(ErrNotAdmin());
  GroupState copy = *s;
  if (Status st = step(copy); !st) return Fail(st.error());
  if (copy.Ver >= kMaxGroupVer) return Fail(ErrBadGroup());  // the raise would pass 2^52
  ++copy.Ver;
  if (!validNow(copy)) return Fail(ErrBadGroup());
  return copy;
}

Result<GroupState> AddMembers(const GroupState* s, ByteView actor, std::span<const Member> members, UnixSeconds now) {
  return adminOp(s, actor, [&](GroupState& g) -> Status {
    size_t added = 0;
    for (const Member& m : members) {
      // Searches the growing copy, so a key listed twice is added once, with the first entry's
      // fields.
      if (FindMember(&g, m.DH) != nullptr) continue;
      Member copy = m;
      copy.Admin = false;
      copy.Added = now.count();
      g.Members.push_back(std::move(copy));
      ++added;
    }
    if (added == 0) return Fail(ErrBadGroup());
    if (g.Members.size() > kMaxGroupMembers) return Fail(ErrGroupFull());
    return {};
  });
}

Result<GroupState> RemoveMember(const GroupState* s, ByteView actor, ByteView dh) {
  return adminOp(s, actor, [&](GroupState& g) -> Status {
    if (SameKey(dh, actor)) return Fail(ErrBadGroup());
    if (FindMember(&g, dh) == nullptr) return Fail(ErrNotMember());
    remove(g, dh);
    return {};
  });
}

Result<GroupState> SetAdmin(const GroupState* s, ByteView actor, ByteView dh, bool on) {
  return adminOp(s, actor, [&](GroupState& g) -> Status {
    auto it = std::ranges::find_if(g.Members, [&](const Member& m) { return SameKey(m.DH, dh); });
    if (it == g.Members.end()) return Fail(ErrNotMember());
    if (it->Admin == on) return Fail(ErrBadGroup());
    it->Admin = on;
    // Tested after the flag is written, so clearing the last admin flag is caught; the changed
    // copy is then dropped by adminOp.
    if (!hasAdmin(g)) return Fail(ErrLastAdmin());
    return {};
  });
}

Result<GroupState> Rename(const GroupState* s, ByteView actor, std::string_view name) {
  return adminOp(s, actor, [&](GroupState& g) -> Status {
    std::string clean = cleanName(name);
    if (clean.empty()) return Fail(ErrBadGroup());
    g.Name = std::move(clean);
    return {};
  });
}

Result<GroupState> Republish(const GroupState* s, ByteView actor) {
  return adminOp(s, actor, [](GroupState&) -> Status { return {}; });
}

// Bypasses adminOp, since leaving needs no admin right. The version stays and a new admin is
// picked by a fixed order, so members who apply the same departure to the same state get the same
// result.
Result<GroupState> Leave(const GroupState* s, ByteView dh) {
  if (s == nullptr) return Fail(ErrNoGroup());
  if (FindMember(s, dh) == nullptr) return Fail(ErrNotMember());
  if (s->Members.size() == 1) return Fail(ErrBadGroup());
  GroupState g = *s;
  remove(g, dh);
  if (!hasAdmin(g)) {
    Member* pick = &g.Members.front();
    for (Member& m : g.Members) {
      // With Added 100, 90 and 90, the choice falls between the two at 90, and the smaller DH key
      // decides whatever the list order.
      if (m.Added < pick->Added || (m.Added == pick->Added && lessKey(m.DH, pick->DH))) pick = &m;
    }
    pick->Admin = true;
  }
  return g;
}

bool revokes(const GroupState& base, const GroupState& state, ByteView key) {
  return IsAdmin(&base, key) && !IsAdmin(&state, key);
}

bool wins(const GroupState& base, const GroupState& incoming, ByteView in_author, const GroupState& current,
          ByteView cur_author) {
  // When just one state revokes the other's author, the revoking one wins: a alone keeps incoming,
  // b alone keeps current. A removed admin therefore cannot undo the removal with an edit at the
  // same version.
  bool a = revokes(base, incoming, cur_author);
  bool b = revokes(base, current, in_author);
  if (a != b) return a;
  if (a) {
    const Member* in = FindMember(&base, in_author);
    const Member* cur = FindMember(&base, cur_author);
    // Both are admins of the base, or neither would be revoked.
    if (in->Added != cur->Added) return in->Added < cur->Added;
  }
  return lessKey(in_author, cur_author);
}

Result<Applied> ApplyState(const GroupState* current, ByteView by, const GroupState* prev, const GroupState& incoming,
                           ByteView sender, ByteView own) {
  if (!validNow(incoming)) return Fail(ErrBadGroup());
  if (current == nullptr) {
    if (!IsAdmin(&incoming, sender) || FindMember(&incoming, own) == nullptr) return Fail(ErrNotAdmin());
    return Applied{incoming, Bytes(sender.begin(), sender.end()), std::nullopt};
  }
  if (incoming.ID != current->ID) return Fail(ErrBadGroup());
  if (incoming.Ver > current->Ver) {
    // Written so that a stored version far below zero cannot overflow.
    if (incoming.Ver - kMaxGroupJump > current->Ver) return Fail(ErrBadGroup());
    // The right comes from the held state, so a sender whom only the incoming state makes admin
    // cannot use it as its own proof.
    if (!IsAdmin(current, sender)) return Fail(ErrNotAdmin());
    return Applied{incoming, Bytes(sender.begin(), sender.end()), *current};
  }
  if (incoming.Ver < current->Ver) return Fail(ErrStaleGroup());

  // Two rival states at version 8 both grew from version 7, so the sender's right is looked up
  // there: an admin whom the held version 8 demoted may still have the winning edit. Without a
  // stored version 7, the held state serves as the base.
  const GroupState& base = (prev != nullptr && prev->Ver == current->Ver - 1) ? *prev : *current;
  if (!IsAdmin(&base, sender)) return Fail(ErrNotAdmin());
  if (by.empty()) return Fail(ErrStaleGroup());
  // For two states by one author the smaller hash wins in whichever order they arrive; an exact
  // repeat has an equal hash and is stale.
  bool won = SameKey(sender, by) ? stateHash(incoming) < stateHash(*current)
                                 : wins(base, incoming, sender, *current, by);
  if (!won) return Fail(ErrStaleGroup());
  // Passes on prev, not the beaten state: that one has the winner's version, and a third rival
  // must be judged against the same base.
  return Applied{incoming, Bytes(sender.begin(), sender.end()), Clone(prev)};
}

std::optional<GroupState> Rebase(const GroupState* base, const GroupState* mine, const GroupState& winner,
                                 ByteView own) {
  if (!IsAdmin(&winner, own) || winner.Ver >= kMaxGroupVer) return std::nullopt;
  GroupState r = winner;
  ++r.Ver;
  // An invalid winner, or one at the last version, leaves nothing sound to
  // publish.
  if (!validNow(r)) return std::nullopt;
  if (base == nullptr || mine == nullptr) return r;

  GroupState w = r;
  for (const Member& m : base->Members) {
    if (FindMember(mine, m.DH) == nullptr && !SameKey(m.DH, own)) remove(w, m.DH);
  }
  for (const Member& m : mine->Members) {
    // Looks in w as well, because both admins may have added the same member; the winner's entry
    // then stands.
    if (FindMember(base, m.DH) == nullptr && FindMember(&w, m.DH) == nullptr) w.Members.push_back(m);
  }
  for (const Member& m : mine->Members) {
    // Compares with base rather than the winner, so only flags this admin changed are carried over
    // and the winner's other flag changes stay.
    const Member* before = FindMember(base, m.DH);
    if (before == nullptr || before->Admin == m.Admin) continue;
    for (Member& x : w.Members) {
      if (SameKey(x.DH, m.DH)) x.Admin = m.Admin;
    }
  }
  if (mine->Name != base->Name) w.Name = mine->Name;
  if (mine->Timer != base->Timer) w.Timer = mine->Timer;
  return validNow(w) ? w : r;
}

}  // namespace zelvo::core
