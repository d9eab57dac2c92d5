// Group-call records from the account's other devices: a ring declined
// elsewhere stops here, a call taken elsewhere is shown as taken and not
// logged as missed, and of two own devices in one room the later join
// keeps the call.
#include <mutex>

#include "core/groups/groupacc.h"
#include "engine/engine.h"

namespace zelvo::engine {

std::vector<std::function<void()>> Engine::applyGroupCallSync(const core::Sync& s) {
  if (!s.Call) return {};
  const std::string& g = s.G;
  const std::string& room = s.Ref;
  const core::CallNote& note = *s.Call;
  if (GroupByID(acc_, g) == nullptr || core::GroupLeft(acc_, g) || cp(GroupChat(g)).Hidden) return {};
  const int64_t now = nowMs();
  const int64_t t = rxOwn_.at;
  activeCall* r = callOf(g);

  if (note.Why == "ended") {
    if (gc_ && gc_->G == g) return {};
    if (r == nullptr || r->Room != room) return {};
    calls_.erase(g);
    saveCalls();
    return {groupEv("end", g, room)};
  }
  if (note.Why == "declined") {
    if (r != nullptr && r->Room == room && !r->Elsewhere) {
      r->Elsewhere = true;
      saveCalls();
    }
    return {groupEv("declined", g, room)};
  }
  if (note.Why != "joining" && note.Why != "joined") return {};

  if (gc_ && gc_->G == g && gc_->Room == room) {
    // The later join keeps the call; at equal times the larger device ID.
    if (t < gc_->at || (t == gc_->at && rxOwn_.dev.v < acc_.DevID.v)) {
      syncGroupCallAt(g, room, gc_->Kind, gc_->keys ? "joined" : "joining", gc_->at);
      return {};
    }
    if (note.Why == "joining" && !gc_->v1) return {groupEv("joining", g, room)};
    leaveElsewhere();
  } else if (!polled_.load() && now - t > kRingFreshMs) {
    return {};  // a stale report met while catching up
  }
  r = callOf(g);
  if (r == nullptr || r->Room != room) {
    callGone(g, r);
    calls_[g] = activeCall{.Room = room, .Kind = note.Kind};
    r = callOf(g);
  }
  r->At = now;
  r->Mine = true;
  callBook_.UnlogMissed(GroupChat(g), room);
  saveCalls();
  return {groupEv("elsewhere", g, room)};
}

}  // namespace zelvo::engine
