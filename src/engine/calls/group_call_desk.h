// The engine's group calls: the call known to be running in each group
// (the record "gcalls") and this device's own call with its media keys.
// The desk owns both; the other concerns ask it through the calls below
// and never touch its records. It reaches the rest of the engine (the
// account, the chats, the outbox, the own devices, the call log) through
// the engine it belongs to.
//
// Locking: the operations behind Engine's public group-call calls take the
// engine lock themselves and fire their events after releasing it; every
// other call expects the lock held and returns its events (`Later`) for
// the caller to run once the lock (or the receive batch) is released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/account/body.h"
#include "core/account/sync.h"
#include "core/groups/group.h"
#include "engine/calls/group_calls.h"
#include "engine/groups/groups.h"
#include "engine/life/host_types.h"

namespace zelvo::engine {

struct Context;

class GroupCallDesk {
 public:
  using Later = std::vector<std::function<void()>>;

  explicit GroupCallDesk(Context& e) : e_(e) {}
  GroupCallDesk(const GroupCallDesk&) = delete;
  GroupCallDesk& operator=(const GroupCallDesk&) = delete;

  // Engine's group-call operations, with the contracts engine.h states
  // beside them; each takes the engine lock.
  std::pair<GroupCallInfo, bool> Active(std::string_view group);
  std::pair<std::string, bool> ByRoom(std::string_view room);
  std::pair<std::string, bool> Current();
  Result<std::string> Start(std::string_view group, std::string_view kind);
  Result<std::pair<std::string, std::string>> Join(std::string_view group);
  void Declined(std::string_view group);
  void Leave();
  Status Joined(int64_t kid, const std::vector<int64_t>& peers);
  Status Peers(const std::vector<int64_t>& peers);
  std::pair<CallKeys, bool> Keys();
  std::map<int64_t, CallName> Names();
  std::string SeatTag();
  std::string NewSeat();
  void Seats(const std::map<int64_t, std::string>& tags);

  // The rest expect the engine lock held.
  // Reads "gcalls" when the engine opens; an unreadable record reads as no
  // known calls.
  void Load();
  // The known call of the group, or null.
  const activeCall* Known(const std::string& group) const;
  // Whether this device's current call is in the group.
  bool InCallOf(std::string_view group) const { return gc_ && gc_->G == group; }
  // Leaves this device's call as Leave does.
  void LeaveLocked();
  // A group-call body ("gcall", "gjoin", "gkey") from the member `c` of
  // the group `s`.
  Later Receive(core::Contact& c, const core::GroupState& s, const core::Body& b);
  // A group's "call" record from an own device.
  Later ApplySync(const core::Sync& s);
  // The group's members changed: rebinds this device's call in that group
  // and rekeys when a holder left.
  Later Roster(const std::string& group);
  // The sweep: logs rings never answered here, drops stale records; the
  // chat keys to tell.
  std::vector<std::string> Sweep();

 private:
  friend struct GroupCallInternals;  // tests
  friend struct EngineBench;         // benchmarks

  std::function<void()> event(std::string op, std::string group, std::string room, std::string kind = {},
                              std::string from = {});
  // Writes "gcalls" whole; a failure is only logged (memory keeps it).
  void save();
  activeCall* callOf(const std::string& group);
  // The group of a call: err.group.none, err.group.left.
  Result<const core::GroupState*> callGroup(std::string_view group) const;
  void leaveElsewhere();
  // This device's stay in a call ended: its line and its log entry.
  void done(myCall& c);
  void syncCall(const std::string& group, const std::string& room, const std::string& kind, const std::string& why);
  void syncCallAt(const std::string& group, const std::string& room, const std::string& kind,
                  const std::string& why, int64_t at);
  // A known call that goes: logged when it rang here unanswered.
  void gone(const std::string& group, const activeCall* r);
  bool rebind(const core::GroupState& s, myCall& c, bool resend);
  void sendKeys(const core::GroupState& s, const core::GroupCallKeys& keys, const std::vector<int64_t>& kids);
  void sendKey(core::Contact& c, const activeCall* r, int64_t kid, const core::Body& body);
  void takeEarly(myCall& c);
  std::vector<int64_t> callKids(const myCall& c) const;
  std::string seatTag(myCall& c);
  std::shared_ptr<core::Contact> seatOwner(const core::GroupState& s, const myCall& c, const activeCall& r,
                                           int64_t kid) const;
  Later move(const core::GroupState& s, myCall& c, const std::string& room);

  Context& e_;
  std::map<std::string, activeCall> calls_;  // group ID → known call
  std::optional<myCall> gc_;                 // this device's call
};

}  // namespace zelvo::engine
