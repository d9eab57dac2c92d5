// Group-call records from the account's other devices: a ring declined
// elsewhere stops here, a call taken elsewhere is shown as taken and not
// logged as missed, and of two own devices in one room the later join
// keeps the call.
#include <mutex>

#include "core/groups/groupacc.h"
#include "engine/calls/call_book.h"
#include "engine/calls/group_call_desk.h"
#include "engine/engine.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {

std::vector<std::function<void()>> GroupCallDesk::ApplySync(const core::Sync& s) {
  if (!s.Call) return {};
  const std::string& g = s.G;
  const std::string& room = s.Ref;
  const core::CallNote& note = *s.Call;
  if (GroupByID(e_.acc_, g) == nullptr || core::GroupLeft(e_.acc_, g) || e_.rec_.cp(GroupChat(g)).Hidden) return {};
  const int64_t now = e_.nowMs();
  const int64_t t = e_.recv_->rxOwn_.at;
  activeCall* r = callOf(g);

  if (note.Why == "ended") {
    if (gc_ && gc_->G == g) return {};
    if (r == nullptr || r->Room != room) return {};
    calls_.erase(g);
    save();
    return {event("end", g, room)};
  }
  if (note.Why == "declined") {
    if (r != nullptr && r->Room == room && !r->Elsewhere) {
      r->Elsewhere = true;
      save();
    }
    return {event("declined", g, room)};
  }
  if (note.Why != "joining" && note.Why != "joined") return {};

  if (gc_ && gc_->G == g && gc_->Room == room) {
    // The later join keeps the call; at equal times the larger device ID.
    if (t < gc_->at || (t == gc_->at && e_.recv_->rxOwn_.dev.v < e_.acc_.DevID.v)) {
      syncCallAt(g, room, gc_->Kind, gc_->keys ? "joined" : "joining", gc_->at);
      return {};
    }
    if (note.Why == "joining" && !gc_->v1) return {event("joining", g, room)};
    leaveElsewhere();
  } else if (!e_.recv_->polled_.load() && now - t > kRingFreshMs) {
    return {};  // a stale report met while catching up
  }
  r = callOf(g);
  if (r == nullptr || r->Room != room) {
    gone(g, r);
    calls_[g] = activeCall{.Room = room, .Kind = note.Kind};
    r = callOf(g);
  }
  r->At = now;
  r->Mine = true;
  e_.callBook_->UnlogMissed(GroupChat(g), room);
  save();
  return {event("elsewhere", g, room)};
}

}  // namespace zelvo::engine
