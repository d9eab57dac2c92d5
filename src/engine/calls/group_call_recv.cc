// Group-call bodies from the members: rings and ends of rooms, join claims
// and media keys; two calls started at once meeting in the smaller room; the
// sweep of unanswered rings and stale records; and the rekey a change of
// the group's members may call for.
#include <mutex>

#include "core/groups/groupacc.h"
#include "engine/calls/group_call_desk.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"

namespace zelvo::engine {

// Sorts a member's group-call body by type and updates the group's call record, this device's call
// or both. Rings, ends and join claims change the record and save it, while a media key goes to
// the current call only. Events are returned instead of fired, since the engine lock is held
// throughout. Sweep later retires records that fell silent, and Roster rekeys after member
// changes.
GroupCallDesk::Later GroupCallDesk::Receive(core::Contact& c, const core::GroupState& s, const core::Body& b) {
  if (!b.GCall) return {};
  const core::GroupCall& p = *b.GCall;
  const std::string& g = s.ID;
  const int64_t now = e_.nowMs();
  Later later;
  activeCall* r = callOf(g);
  const bool mine = gc_ && gc_->G == g;

  if (b.T == "gkey") {
    if (!mine || gc_->Room != p.Room) return {};
    if (r != nullptr) r->At = now;
    myCall& call = *gc_;
    // Only the KID's bound holder may set its key at once. Any other key waits in the early list,
    // because it can overtake the join claim that binds its KID.
    if (call.keys && call.keys->Who(p.KID) == c.ID) {
      if (call.keys->SetRecv(p.KID, p.Ver, p.Key, c.ID)) {
        later.push_back(event("keys", g, p.Room));
        later.push_back(event("names", g, p.Room));
      }
      return later;
    }
    // When the list is full the oldest key is wiped and dropped to make room.
    if (call.early.size() >= kEarlyMax) {
      SecureWipe(call.early.front().gc.Key);
      call.early.erase(call.early.begin());
    }
    call.early.push_back(earlyKey{c.ID, p});
    return {};
  }

  if (b.T == "gcall" && p.Op == "end") {
    if (r == nullptr || r->Room != p.Room) return {};
    // Taken out before the erase, which destroys the record r points to; the chat line and the log
    // entry still need it.
    const activeCall old = std::move(*r);
    calls_.erase(g);
    save();
    if (old.Rang && !old.Mine) e_.groupDesk_->sysLine(GroupChat(g), GroupCallMissed(old.Kind));
    gone(g, &old);
    later.push_back(event("end", g, p.Room));
    return later;
  }

  if (b.T == "gcall" && p.Op == "ring") {
    const bool fresh = now - b.At <= kRingFreshMs;
    if (mine && gc_->Room != p.Room) {
      const bool alone = !gc_->keys || gc_->keys->Peers().empty();
      // Both sides compare the same two room IDs, so they settle on one: a lone caller in "b7"
      // moves on a ring for "a2", while the one in "a2" ignores "b7".
      if (fresh && p.Room < gc_->Room && gc_->rang && alone) return move(s, *gc_, p.Room);
      return {};
    }
    // The same rule for a device outside both calls: the smaller room is kept while it was heard
    // from recently; otherwise the new ring replaces it.
    if (r != nullptr && r->Room != p.Room && r->Room < p.Room && fresh && now - r->At <= kRingFreshMs) return {};
    if (r == nullptr || r->Room != p.Room) {
      gone(g, r);
      calls_[g] = activeCall{.Room = p.Room, .Kind = p.Kind};
      r = callOf(g);
    }
    r->At = now;
    // A late ring, or one during a call, does not sound, but its record is kept so the call can be
    // joined.
    if (fresh && !gc_ && !core::GroupLeft(e_.acc_, g)) {
      r->Rang = true;
      r->RangAt = now;
      later.push_back(event("ring", g, p.Room, p.Kind, e_.groupDesk_->nameOf(&s, c)));
    }
    save();
    return later;
  }

  if (b.T == "gjoin") {
    if (r == nullptr || r->Room != p.Room) {
      // A join may be the first news of a room. The new record has not rung, so it is never logged
      // as missed unless a ring follows.
      gone(g, r);
      calls_[g] = activeCall{.Room = p.Room, .Kind = "audio"};
      r = callOf(g);
    }
    r->At = now;
    // Must come before rebind, which takes the KID's owner from these claims.
    r->claim(p.KID, c.ID, p.Seat, c.From);
    save();
    if (mine && gc_->Room == p.Room && gc_->keys) {
      (void)rebind(s, *gc_, true);
      later.push_back(event("keys", g, p.Room));
      later.push_back(event("names", g, p.Room));
    }
    return later;
  }
  return {};
}

// Keeps this device's call but takes it to the other room without keys; the page has to join there
// to get new ones. The rang flag stays set, so that join does not ring again.
GroupCallDesk::Later GroupCallDesk::move(const core::GroupState& s, myCall& c, const std::string& room) {
  const std::string old = c.Room;
  c.wipeKeys();
  c.Room = room;
  c.tags.clear();
  c.seat = core::NewSeat();
  const int64_t now = e_.nowMs();
  // The record of the room left is replaced without logging: this device
  // placed or answered it.
  calls_[c.G] = activeCall{.Room = room, .Kind = c.Kind, .At = now};
  save();
  e_.groupDesk_->groupSignal(s, 0, core::GroupEnd(c.G, old, UnixMillis(now)));
  return {event("move", c.G, room, c.Kind)};
}

std::vector<std::string> GroupCallDesk::Sweep() {
  const int64_t now = e_.nowMs();
  std::vector<std::string> keys;
  bool changed = false;
  for (auto it = calls_.begin(); it != calls_.end();) {
    const std::string& g = it->first;
    activeCall& r = it->second;
    // The call this device is in is never swept, however long its record has been silent.
    if (gc_ && gc_->G == g) {
      ++it;
      continue;
    }
    // Measured from the ring, while removal below is measured from the last signal, so a missed
    // call is logged even while the room lives on.
    if (r.Rang && !r.Logged && !r.Mine && !r.Elsewhere && now - r.RangAt > kRingFreshMs) {
      gone(g, &r);
      r.Logged = true;
      changed = true;
      // A record that is also stale adds its chat key below, so it is not listed twice.
      if (now - r.At <= kCallStaleMs) keys.push_back(GroupChat(g));
    }
    if (now - r.At > kCallStaleMs) {
      gone(g, &r);
      keys.push_back(GroupChat(g));
      it = calls_.erase(it);
      changed = true;
      continue;
    }
    ++it;
  }
  if (changed) save();
  return keys;
}

GroupCallDesk::Later GroupCallDesk::Roster(const std::string& group) {
  if (!gc_ || gc_->G != group || !gc_->keys || core::GroupLeft(e_.acc_, group)) return {};
  const core::GroupState* s = GroupByID(e_.acc_, group);
  if (s == nullptr) return {};
  // Only a lost holder forces a new key. It is made after rebind dropped that holder, so sendKeys
  // reaches just those still bound.
  if (rebind(*s, *gc_, false)) {
    (void)gc_->keys->NewSendKey();
    sendKeys(*s, *gc_->keys, gc_->keys->Peers());
  }
  return {event("keys", group, gc_->Room), event("names", group, gc_->Room)};
}

}  // namespace zelvo::engine
