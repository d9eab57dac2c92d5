// The media keys of this device's group call: the room join and peer
// reports of the call page, binding each peer KID to the member that holds
// it, handing the send key to every bound peer and the keys to the hub.
#include <algorithm>
#include <mutex>

#include "core/groups/groupacc.h"
#include "engine/calls/group_call_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {
namespace {

// Creates the media keys when the call page reports its room join, then keeps each peer KID tied
// to the group member that holds it. Joined and Peers change the state under the engine lock,
// collect events, and run them through fire once the lock is released. Both go through rebind,
// which compares the claims in the group's call record with the present bindings, and then
// sendKeys, which serves only bound KIDs. Keys that arrive before their KID is bound wait in the
// call's early list until takeEarly can match them.
void fire(const std::vector<std::function<void()>>& later) {
  for (const auto& f : later) f();
}

bool memberOf(const core::GroupState& s, const core::Contact& c) { return core::FindMember(&s, c.Peer.DH) != nullptr; }

}  // namespace

Status GroupCallDesk::Joined(int64_t kid, const std::vector<int64_t>& peers) {
  Later later;
  {
    // The inner scope ends before fire runs, so the event callbacks do not run under this lock.
    std::lock_guard lock(e_.mu_);
    if (!gc_) return Fail(ErrGcallEnded());
    Result<const core::GroupState*> g = callGroup(gc_->G);
    if (!g) return Fail(g.error());
    const core::GroupState& s = **g;
    myCall& c = *gc_;
    const int64_t now = e_.nowMs();
    // The page joined again: the old keys go, whatever follows.
    if (c.keys) {
      c.keys->Wipe();
      c.keys.reset();
    }
    c.talkOff(now);
    Result<core::GroupCallKeys> keys = core::NewGroupCallKeys(c.Room, kid, peers);
    // The old keys are already gone at this point, so a failure leaves the call without keys: Keys
    // returns false and Peers fails until a later join succeeds.
    if (!keys) return Fail(keys.error());
    c.keys = std::move(*keys);
    c.start = now;
    // The extra one is this device: three peers make a call of 4.
    c.most = static_cast<int64_t>(c.keys->Peers().size()) + 1;
    if (!c.keys->Peers().empty()) c.talkOn(now);
    activeCall* r = callOf(c.G);
    if (r == nullptr || r->Room != c.Room) {
      // Must run before the assignment below, which overwrites the record r points to and with it
      // an unanswered ring still to be logged.
      gone(c.G, r);
      calls_[c.G] = activeCall{.Room = c.Room, .Kind = c.Kind};
      r = callOf(c.G);
    }
    r->At = now;
    r->Mine = true;
    if (peers.empty()) {
      r->Kids.clear();
      // A call set up by Start has already rung and is not rung again. One joined without a fresh
      // ring rings here when the room turns out empty, and from then on counts as outgoing.
      if (!c.rang) {
        c.rang = c.out = true;
        e_.groupDesk_->groupSignal(s, now + kGroupSignalMs, core::GroupRing(c.G, c.Room, c.Kind, UnixMillis(now)));
      }
    }
    save();
    syncCallAt(c.G, c.Room, c.Kind, "joined", c.at);
    (void)rebind(s, c, false);
    e_.groupDesk_->groupSignal(s, now + kGroupSignalMs, c.keys->JoinBody(c.G, c.v1 ? "" : c.seat, UnixMillis(now)));
    // Comes after rebind because KIDs without a holder are skipped. Those get the key later, when
    // their join claim arrives and Receive rebinds with resend set.
    sendKeys(s, *c.keys, c.keys->Peers());
    takeEarly(c);
    later.push_back(event("keys", c.G, c.Room));
    later.push_back(event("names", c.G, c.Room));
  }
  fire(later);
  return {};
}

Status GroupCallDesk::Peers(const std::vector<int64_t>& peers) {
  Later later;
  {
    std::lock_guard lock(e_.mu_);
    if (!gc_ || !gc_->keys) return Fail(ErrGcallEnded());
    Result<const core::GroupState*> g = callGroup(gc_->G);
    if (!g) return Fail(g.error());
    const core::GroupState& s = **g;
    myCall& c = *gc_;
    const int64_t now = e_.nowMs();
    const bool changed = c.keys->SetPeers(peers);
    if (activeCall* r = callOf(c.G)) r->At = now;
    // With a changed peer list the key goes to every bound peer just below, so rebind need not
    // send it. With an unchanged list, rebind sends it only to newly bound peers.
    const bool gone = rebind(s, c, !changed);
    if (gone || changed) {
      // The peer list is the same but a holder has left the group and may know the current send
      // key, so a new one is made before sending.
      if (!changed) (void)c.keys->NewSendKey();
      sendKeys(s, *c.keys, c.keys->Peers());
    }
    const auto n = static_cast<int64_t>(c.keys->Peers().size());
    // A high-water mark that never falls: peer counts of 2, 4 and then 1 leave it at 5.
    c.most = std::max(c.most, n + 1);
    if (n > 0) {
      c.talkOn(now);
    } else {
      c.talkOff(now);
    }
    later.push_back(event("keys", c.G, c.Room));
    later.push_back(event("names", c.G, c.Room));
  }
  fire(later);
  return {};
}

std::pair<CallKeys, bool> GroupCallDesk::Keys() {
  std::lock_guard lock(e_.mu_);
  if (!gc_ || !gc_->keys) return {CallKeys{}, false};
  const core::GroupCallKeys& k = *gc_->keys;
  CallKeys out{.Room = k.Room(), .KID = k.KID(), .Send = CallKey{k.KID(), k.Ver(), k.Send()}, .Recv = {}};
  // Covers the KIDs in the group's call record as well as the reported peers. A KID whose key has
  // not arrived is left out of Recv.
  for (int64_t kid : callKids(*gc_)) {
    core::GroupCallKeys::Received got = k.Recv(kid);
    if (got.Found) out.Recv.push_back(CallKey{kid, got.Ver, std::move(got.Key)});
  }
  return {std::move(out), true};
}

// A peer is named only while its KID is bound to a known contact who is still in the group; other
// peers are missing from the map. Without a call, keys or group the map is empty.
std::map<int64_t, CallName> GroupCallDesk::Names() {
  std::lock_guard lock(e_.mu_);
  std::map<int64_t, CallName> names;
  if (!gc_ || !gc_->keys) return names;
  const core::GroupState* g = GroupByID(e_.acc_, gc_->G);
  if (g == nullptr) return names;
  for (int64_t kid : gc_->keys->Peers()) {
    const std::string who = gc_->keys->Who(kid);
    if (who.empty()) continue;
    std::shared_ptr<core::Contact> c = e_.acc_.ContactByID(who);
    if (!c || !memberOf(*g, *c)) continue;
    names[kid] = CallName{e_.groupDesk_->nameOf(g, *c), c->Trust, c->Web};
  }
  return names;
}

// Brings every binding in line with the current claims. The result is true only when a former
// holder is no longer a contact or member, which tells Peers and Roster to make a new send key;
// rebind itself never does.
bool GroupCallDesk::rebind(const core::GroupState& s, myCall& c, bool resend) {
  if (!c.keys) return false;
  const activeCall* r = callOf(c.G);
  // Claims recorded for another room must not bind KIDs in this one.
  if (r != nullptr && r->Room != c.Room) r = nullptr;
  std::vector<int64_t> kids = c.keys->Bound();
  const std::vector<int64_t>& peers = c.keys->Peers();
  kids.insert(kids.end(), peers.begin(), peers.end());
  if (r != nullptr) {
    for (const auto& [kid, claims] : r->Claims) kids.push_back(kid);
  }
  // A KID can come from all three sources: bound 3 and 5, peers 5 and 7, and a claim on 7 give 3,
  // 5, 7.
  std::sort(kids.begin(), kids.end());
  kids.erase(std::unique(kids.begin(), kids.end()), kids.end());
  bool gone = false;
  for (int64_t kid : kids) {
    if (kid == c.keys->KID()) continue;
    std::shared_ptr<core::Contact> owner = r != nullptr ? seatOwner(s, c, *r, kid) : nullptr;
    const std::string who = c.keys->Who(kid);
    if (owner && who == owner->ID) continue;
    if (!who.empty()) {
      std::shared_ptr<core::Contact> held = e_.acc_.ContactByID(who);
      // A KID that merely passes to another member is rebound without setting gone.
      if (!held || !memberOf(s, *held)) gone = true;
      c.keys->Forget(kid);
    }
    if (!owner) continue;
    c.keys->Bind(kid, owner->ID);
    // Keys this owner sent before the binding existed can be accepted now.
    takeEarly(c);
    // The binary search relies on Peers() being in ascending order.
    if (resend && std::binary_search(peers.begin(), peers.end(), kid)) {
      sendKey(*owner, r, kid, c.keys->KeyBody(s.ID, UnixMillis(e_.nowMs())));
    }
  }
  return gone;
}

void GroupCallDesk::sendKeys(const core::GroupState& s, const core::GroupCallKeys& keys, const std::vector<int64_t>& kids) {
  const activeCall* r = callOf(s.ID);
  for (int64_t kid : kids) {
    const std::string who = keys.Who(kid);
    if (who.empty()) continue;
    std::shared_ptr<core::Contact> c = e_.acc_.ContactByID(who);
    if (!c || !memberOf(s, *c)) continue;
    sendKey(*c, r, kid, keys.KeyBody(s.ID, UnixMillis(e_.nowMs())));
  }
}

// Tries the single device noted for this KID and contact first. When none is noted, or enqueueDev
// returns false, the body is queued for the contact instead.
void GroupCallDesk::sendKey(core::Contact& c, const activeCall* r, int64_t kid, const core::Body& body) {
  const int64_t until = e_.nowMs() + kGroupSignalMs;
  if (r != nullptr) {
    auto devs = r->KDev.find(kid);
    if (devs != r->KDev.end()) {
      auto dev = devs->second.find(c.ID);
      if (dev != devs->second.end() && e_.fanout_->enqueueDev(c, dev->second, until, body)) return;
    }
  }
  (void)e_.fanout_->enqueueTo(c, "", "", body, until);
}

void GroupCallDesk::takeEarly(myCall& c) {
  if (!c.keys) return;
  std::vector<earlyKey> kept;
  for (earlyKey& k : c.early) {
    // A key counts only when it comes from the KID's bound holder. One sent by A for KID 7 keeps
    // waiting while 7 is unbound or bound to B.
    if (c.keys->Who(k.gc.KID) != k.from) {
      kept.push_back(std::move(k));
      continue;
    }
    (void)c.keys->SetRecv(k.gc.KID, k.gc.Ver, k.gc.Key, k.from);
    // Wiped whatever SetRecv answered, as this copy is not kept.
    SecureWipe(k.gc.Key);
  }
  c.early = std::move(kept);
}

std::vector<int64_t> GroupCallDesk::callKids(const myCall& c) const {
  std::vector<int64_t> kids;
  if (c.keys) kids = c.keys->Peers();
  if (auto it = calls_.find(c.G); it != calls_.end()) {
    for (const auto& [kid, who] : it->second.Kids) kids.push_back(kid);
  }
  std::sort(kids.begin(), kids.end());
  kids.erase(std::unique(kids.begin(), kids.end()), kids.end());
  return kids;
}

}  // namespace zelvo::engine
