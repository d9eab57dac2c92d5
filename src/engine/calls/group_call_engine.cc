// Engine's group-call operations, each handed to the group-call desk.
#include "engine/calls/group_call_desk.h"
#include "engine/engine.h"

namespace zelvo::engine {

// Passes the engine's group-call operations straight to the desk, arguments and results unchanged.
// No lock is taken here, because the desk methods lock the engine themselves. A call runs in
// order: start or join sets up this device's call, the joined report creates its media keys, peer
// reports keep them current, and leaving wipes them.
std::pair<GroupCallInfo, bool> Engine::ActiveGroupCall(std::string_view group) { return groupCalls_->Active(group); }
std::pair<std::string, bool> Engine::GroupByRoom(std::string_view room) { return groupCalls_->ByRoom(room); }
std::pair<std::string, bool> Engine::InGroupCall() { return groupCalls_->Current(); }
Result<std::string> Engine::StartGroupCall(std::string_view group, std::string_view kind) {
  return groupCalls_->Start(group, kind);
}
Result<std::pair<std::string, std::string>> Engine::JoinGroupCall(std::string_view group) {
  return groupCalls_->Join(group);
}
void Engine::GroupDeclined(std::string_view group) { groupCalls_->Declined(group); }
void Engine::LeaveGroupCall() { groupCalls_->Leave(); }
// Needs a call set up by a start or join, and fails without one. A repeated report replaces the
// old keys.
Status Engine::GroupCallJoined(int64_t kid, const std::vector<int64_t>& peers) {
  return groupCalls_->Joined(kid, peers);
}
Status Engine::GroupCallPeers(const std::vector<int64_t>& peers) { return groupCalls_->Peers(peers); }
std::pair<CallKeys, bool> Engine::GroupCallKeys() { return groupCalls_->Keys(); }
std::map<int64_t, CallName> Engine::GroupCallNames() { return groupCalls_->Names(); }
std::string Engine::GroupSeatTag() { return groupCalls_->SeatTag(); }
std::string Engine::NewGroupSeat() { return groupCalls_->NewSeat(); }
void Engine::GroupCallSeats(const std::map<int64_t, std::string>& tags) { groupCalls_->Seats(tags); }

}  // namespace zelvo::engine
