// Starting, joining, declining and leaving group calls: this device's own
// call, its line and log entry when it is left, the logging of rings never
// answered here, and the call records told to the own devices.
#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "core/account/sync.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "engine/calls/call_book.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {
namespace {

// On a linked device a member whose contact has no device list still runs
// an old version: such calls are taken on the phone.
bool phoneOnly(const core::Account& a, const core::GroupState& g) {
  // The primary device is never held back. On a linked one a single such contact is enough, and a
  // group without peers passes.
  if (a.Primary()) return false;
  const auto peers = core::GroupPeers(a, g).contacts;
  return std::any_of(peers.begin(), peers.end(), [](const auto& c) { return !c->Devs.has_value(); });
}

}  // namespace

Result<const core::GroupState*> GroupCallDesk::callGroup(std::string_view group) const {
  const core::GroupState* g = GroupByID(e_.acc_, group);
  if (g == nullptr) return Fail(ErrGroupNone());
  if (core::GroupLeft(e_.acc_, group)) return Fail(ErrGroupLeft());
  return g;
}

// Sets up this device's call and the group's record, then rings the members. No media keys exist
// yet; Joined makes them once the call page reports its KID.
Result<std::string> GroupCallDesk::Start(std::string_view group, std::string_view kind) {
  std::lock_guard lock(e_.mu_);
  Result<const core::GroupState*> g = callGroup(group);
  if (!g) return Fail(g.error());
  if (phoneOnly(e_.acc_, **g)) return Fail(ErrGroupCallPhone());
  // A ring of any other kind would be dropped by every member.
  if (kind != "audio" && kind != "video") return Fail(core::ErrBadCall());
  const std::string id(group);
  // A call already known in this group is refused too, even when this device is not in it; Join is
  // the way into that one.
  if (gc_ || calls_.contains(id)) return Fail(ErrGcallInCall());
  const int64_t now = e_.nowMs();
  myCall c;
  c.G = id;
  c.Room = core::NewRoom();
  c.Kind = std::string(kind);
  // The rang flag keeps Joined from ringing again in the empty room. The out flag makes done log
  // "noanswer" instead of "missed" when nobody came.
  c.rang = c.out = true;
  c.seat = core::NewSeat();
  c.at = now;
  gc_ = std::move(c);
  calls_[id] = activeCall{.Room = gc_->Room, .Kind = gc_->Kind, .At = now};
  save();
  syncCallAt(id, gc_->Room, gc_->Kind, "joined", gc_->at);
  e_.groupDesk_->groupSignal(**g, now + kGroupSignalMs, core::GroupRing(id, gc_->Room, gc_->Kind, UnixMillis(now)));
  e_.chatDesk_->changedLater(GroupChat(id));
  return gc_->Room;
}

Result<std::pair<std::string, std::string>> GroupCallDesk::Join(std::string_view group) {
  std::lock_guard lock(e_.mu_);
  Result<const core::GroupState*> g = callGroup(group);
  if (!g) return Fail(g.error());
  if (phoneOnly(e_.acc_, **g)) return Fail(ErrGroupCallPhone());
  const std::string id(group);
  // Joining the same group's call again just returns its room and kind; a call in another group
  // blocks the join.
  if (gc_) {
    if (gc_->G != id) return Fail(ErrGcallInCall());
    return std::pair{gc_->Room, gc_->Kind};
  }
  const activeCall* r = callOf(id);
  if (r == nullptr) return Fail(ErrGcallEnded());
  const int64_t now = e_.nowMs();
  myCall c;
  c.G = id;
  c.Room = r->Room;
  c.Kind = r->Kind;
  // After an old ring this stays false, so Joined rings the members anew if the room is empty.
  c.rang = r->Rang && now - r->At < kRingFreshMs;
  c.seat = core::NewSeat();
  c.at = now;
  gc_ = std::move(c);
  syncCallAt(id, gc_->Room, gc_->Kind, "joining", now);
  return std::pair{gc_->Room, gc_->Kind};
}

// The record stays, so the call can still be joined. The flag only turns a later log entry from
// "missed" into "rejected".
void GroupCallDesk::Declined(std::string_view group) {
  std::lock_guard lock(e_.mu_);
  const std::string id(group);
  activeCall* r = callOf(id);
  if (r == nullptr) return;
  r->Declined = true;
  save();
  syncCall(id, r->Room, r->Kind, "declined");
}

void GroupCallDesk::Leave() {
  std::lock_guard lock(e_.mu_);
  LeaveLocked();
}

// The call is moved out and gc_ cleared first, so the steps below already see this device as out
// of it. Without keys the room was not successfully joined, and no line or log entry is written.
void GroupCallDesk::LeaveLocked() {
  if (!gc_) return;
  myCall c = std::move(*gc_);
  gc_.reset();
  if (c.keys) {
    // Must be read before the keys are wiped, since it decides whether this device was the last
    // one in the room.
    const size_t peers = c.keys->Peers().size();
    c.wipeKeys();
    done(c);
    const core::GroupState* g = GroupByID(e_.acc_, c.G);
    // The last one out ends the room for the whole group and drops the record. While peers remain
    // the record stays, so this device can join again.
    if (peers == 0 && g != nullptr && !core::GroupLeft(e_.acc_, c.G)) {
      e_.groupDesk_->groupSignal(*g, 0, core::GroupEnd(c.G, c.Room, UnixMillis(e_.nowMs())));
      syncCall(c.G, c.Room, c.Kind, "ended");
      calls_.erase(c.G);
      save();
    }
  }
  c.wipeKeys();
  e_.chatDesk_->changedLater(GroupChat(c.G));
}

// Like LeaveLocked, but it sends no end and keeps the record even when no peers were there.
void GroupCallDesk::leaveElsewhere() {
  if (!gc_) return;
  myCall c = std::move(*gc_);
  gc_.reset();
  if (c.keys) {
    c.wipeKeys();
    done(c);
  }
  c.wipeKeys();
  e_.chatDesk_->changedLater(GroupChat(c.G));
}

void GroupCallDesk::done(myCall& c) {
  const std::string key = GroupChat(c.G);
  const int64_t now = e_.nowMs();
  // The line counts the whole stay and the log entry only the talk time, both cut to whole
  // seconds: a start 75,400 ms ago gives 75, and a talk of 60,900 ms gives 60.
  e_.groupDesk_->sysLine(key, GroupCallLine(c.Kind, (now - c.start) / 1'000, c.most));
  (void)e_.rec_.saveChat(key);
  // A group already left still gets the chat line above, but no log entry.
  if (core::GroupLeft(e_.acc_, c.G)) return;
  // Closes a talk period that is still running before c.talk is read.
  c.talkOff(now);
  CallEntry e{.ID = c.Room, .Chat = key, .Kind = CallKind(c.Kind), .Out = c.out, .Res = "missed", .At = c.at};
  if (c.first > 0) {
    e.Res = "answered";
    e.At = c.first;
    e.Dur = c.talk / 1'000;
    // A second stay in the same room adds to the first one's talk time.
    for (const CallEntry& old : e_.callBook_->Entries()) {
      if (old.ID != e.ID || old.Chat != e.Chat || old.Res != "answered") continue;
      // Stays of 40 and 25 seconds are logged as 65, with the earlier start; one outgoing stay
      // makes the whole entry outgoing.
      e.Dur += old.Dur;
      e.At = std::min(e.At, old.At);
      e.Out = e.Out || old.Out;
    }
  } else if (c.out) {
    e.Res = "noanswer";
  }
  e_.callBook_->Add(std::move(e));
}

void GroupCallDesk::syncCall(const std::string& group, const std::string& room, const std::string& kind,
                             const std::string& why) {
  syncCallAt(group, room, kind, why, e_.nowMs());
}

void GroupCallDesk::syncCallAt(const std::string& group, const std::string& room, const std::string& kind,
                               const std::string& why, int64_t at) {
  // Calls of a hidden chat are not told to the own devices.
  if (e_.rec_.cp(GroupChat(group)).Hidden) return;
  // The deadline counts from now, even when the body carries an earlier `at`, as it does when
  // Joined reports the time the call was set up.
  const int64_t until = why == "ended" ? 0 : e_.nowMs() + kGroupSignalMs;
  core::Sync s;
  s.Op = "call";
  s.G = group;
  s.Ref = room;
  s.Call = core::CallNote{.Kind = CallKind(kind), .Why = why};
  core::Body b = core::NewBody("sync", UnixMillis(at));
  b.Sync = std::move(s);
  if (Status st = e_.fanout_->toOwnUntil(until, b); !st) {
    Log("запись группового звонка моим устройствам не ушла: " + st.error().Message());
  }
}

// Does nothing for a null record, a call that never rang here, one joined here or elsewhere, or a
// group already left. It does not remove the record; that is up to the caller.
void GroupCallDesk::gone(const std::string& group, const activeCall* r) {
  if (r == nullptr || !r->Rang || r->Mine || r->Elsewhere || core::GroupLeft(e_.acc_, group)) return;
  e_.callBook_->Add(CallEntry{.ID = r->Room,
                    .Chat = GroupChat(group),
                    .Kind = CallKind(r->Kind),
                    .Res = r->Declined ? "rejected" : "missed",
                    .At = r->RangAt});
}

}  // namespace zelvo::engine
