// The group queues: rows of group bodies waiting for one member, retried
// when the member is next heard from and dropped after 7 days.
#include "engine/groups/group_queues.h"

#include <algorithm>

#include "core/account/sync.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/wire/fanout.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {
namespace {

// Refusals that mean "not yet": the member stays queued.
bool NotYet(const Error& e) { return e.Is(ErrFanoutPhoneOnly()) || e.Is(core::ErrPeerOld()); }

}  // namespace

void GroupQueues::Load() {
  // An unreadable record reads as empty.
  if (Result<bool> got = e_.st_->Get("gpending", pend_); !got) pend_.clear();
  if (Result<bool> got = e_.st_->Get("goldq", oldq_); !got) oldq_.clear();
}

void GroupQueues::Pend(const std::string& group, const std::vector<core::Member>& members, const core::Body& b,
                       const std::string& chat, const std::string& msg, int64_t now) {
  if (members.empty()) return;
  for (const core::Member& m : members) pend_.push_back(GroupPending{group, m.DH, b, chat, msg, now});
  SavePending();
}

void GroupQueues::SavePending() {
  if (e_.recv_->rq_) {
    e_.recv_->rq_->pend = true;
    return;
  }
  (void)e_.st_->Put("gpending", pend_);
}

void GroupQueues::SaveOld() {
  if (e_.recv_->rq_) {
    e_.recv_->rq_->oldq = true;
    return;
  }
  (void)e_.st_->Put("goldq", oldq_);
}

void GroupQueues::HoldOld(const std::string& group, ByteView dh, const std::string& chat_key, const std::string& msg,
                          const core::Body& b) {
  const size_t held =
      std::count_if(oldq_.begin(), oldq_.end(), [&](const GroupPending& r) { return core::SameKey(r.DH, dh); });
  if (held >= kOldPerMember) {
    auto first = std::find_if(oldq_.begin(), oldq_.end(), [&](const GroupPending& r) { return core::SameKey(r.DH, dh); });
    oldq_.erase(first);
  }
  oldq_.push_back(GroupPending{group, Bytes(dh.begin(), dh.end()), b, chat_key, msg, e_.nowMs()});
  SaveOld();
}

namespace {

// Whether a queued row may still go to its member: the group is kept and
// joined, the member is still in it and the row is not too old.
bool StillDue(const core::Account& a, const GroupPending& r, int64_t now) {
  if (now - r.At > kGroupQueueMs) return false;
  const core::GroupState* g = GroupByID(a, r.G);
  if (g == nullptr || core::GroupLeft(a, r.G)) return false;
  return core::FindMember(g, r.DH) != nullptr;
}

}  // namespace

void GroupQueues::FlushOld(core::Contact& c) {
  if (oldq_.empty()) return;
  const int64_t now = e_.nowMs();
  std::vector<GroupPending> kept;
  kept.reserve(oldq_.size());
  bool removed = false;
  for (GroupPending& r : oldq_) {
    if (!core::SameKey(r.DH, c.Peer.DH)) {
      kept.push_back(std::move(r));
      continue;
    }
    if (StillDue(e_.acc_, r, now)) {
      Status s = e_.fanout_->enqueueTo(c, r.Chat, r.Msg, r.Body, 0);
      if (!s && NotYet(s.error())) {
        kept.push_back(std::move(r));
        continue;
      }
    }
    removed = true;
  }
  oldq_ = std::move(kept);
  if (removed) SaveOld();
}

void GroupQueues::FlushPending(core::Contact& c) {
  // Called for every body taken from a contact: a queue without this
  // member's rows stays as it is, not rebuilt.
  auto theirs = [&](const GroupPending& r) { return core::SameKey(r.DH, c.Peer.DH); };
  auto first = std::find_if(pend_.begin(), pend_.end(), theirs);
  if (first == pend_.end()) return;
  const int64_t now = e_.nowMs();
  // The queue closes up in place: a row is large and the queue may hold
  // thousands, so only the rows behind the member's first one move, and no
  // second list of the whole queue is built.
  std::vector<GroupPending> mine;
  auto kept_end = first;
  for (auto it = first; it != pend_.end(); ++it) {
    if (theirs(*it)) {
      mine.push_back(std::move(*it));
    } else {
      *kept_end++ = std::move(*it);
    }
  }
  pend_.erase(kept_end, pend_.end());
  for (const GroupPending& r : mine) {
    if (!StillDue(e_.acc_, r, now)) continue;
    Status s = e_.fanout_->enqueueTo(c, r.Chat, r.Msg, r.Body, 0);
    if (!s && NotYet(s.error())) HoldOld(r.G, r.DH, r.Chat, r.Msg, r.Body);
  }
  SavePending();
}

namespace {

// Keeps the rows at most 7 days old; true when any went.
bool PruneRows(std::vector<GroupPending>& q, int64_t now) {
  const size_t before = q.size();
  std::erase_if(q, [&](const GroupPending& r) { return now - r.At > kGroupQueueMs; });
  return q.size() != before;
}

}  // namespace

void GroupQueues::Prune() {
  const int64_t now = e_.nowMs();
  if (PruneRows(pend_, now)) SavePending();
  if (PruneRows(oldq_, now)) SaveOld();
}

}  // namespace zelvo::engine
