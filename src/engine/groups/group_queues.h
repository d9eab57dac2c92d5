// The two queues of group bodies that wait for one member: the pending
// queue ("gpending") for members without a contact yet, and the old-peer
// queue ("goldq") for members this device cannot seal to yet, at most
// kOldPerMember rows a member. Both are retried when the member is next
// heard from and dropped after kGroupQueueMs. The queues own their rows;
// the group fan-out and the receive path reach them through the calls
// below. A queue is written at once or, during a receive batch, when the
// envelope ends.
//
// Every call expects the engine lock held.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/groups/group.h"
#include "engine/groups/groups.h"

namespace zelvo::engine {

struct Context;

class GroupQueues {
 public:
  explicit GroupQueues(Context& e) : e_(e) {}
  GroupQueues(const GroupQueues&) = delete;
  GroupQueues& operator=(const GroupQueues&) = delete;

  // Reads both queues when the engine opens; an unreadable one reads as
  // empty.
  void Load();
  // Queues the body of the group's message, sent at `now` (Unix ms), for
  // each member without a contact yet.
  void Pend(const std::string& group, const std::vector<core::Member>& members, const core::Body& b,
            const std::string& chat, const std::string& msg, int64_t now);
  // Holds the body for the member with key `dh`; the member's oldest row
  // goes when it has kOldPerMember already.
  void HoldOld(const std::string& group, ByteView dh, const std::string& chat, const std::string& msg,
               const core::Body& b);
  // Retry the member's rows of the old-peer / pending queue; rows that may
  // no longer go are dropped, those still refused for now stay (a pending
  // row moves to the old-peer queue).
  void FlushOld(core::Contact& c);
  void FlushPending(core::Contact& c);
  // Drops the rows older than kGroupQueueMs from both queues.
  void Prune();
  // Write the queue, or mark the running batch to write it when the
  // envelope ends.
  void SavePending();
  void SaveOld();

 private:
  friend struct EngineInternals;  // tests
  friend struct EngineBench;      // benchmarks

  Context& e_;
  std::vector<GroupPending> pend_;  // "gpending", oldest first
  std::vector<GroupPending> oldq_;  // "goldq", oldest first
};

}  // namespace zelvo::engine
