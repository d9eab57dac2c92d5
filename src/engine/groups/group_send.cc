// Group bodies leave member by member: sealed for every device of every
// member contact and queued like one-to-one rows. Members without a contact
// yet wait in the pending queue ("gpending"), members this device cannot
// seal to yet in the old-peer queue ("goldq"); both are retried when the
// member is next heard from and dropped after 7 days.
#include <algorithm>

#include "base/log.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace zelvo::engine {
namespace {

// Refusals that mean "not yet": the member stays queued.
bool NotYet(const Error& e) { return e.Is(ErrFanoutPhoneOnly()) || e.Is(core::ErrPeerOld()); }

}  // namespace

Result<Engine::GroupSent> Engine::groupSendOld(const core::GroupState& g, const core::Body* fallback,
                                               const std::string& chat_key, const std::string& msg,
                                               const core::Body& b) {
  const int64_t now = nowMs();
  core::Peers peers = core::GroupPeers(acc_, g);
  GroupSent sent;
  int64_t reached = 0;
  std::vector<Outgoing> rows;
  for (const auto& c : peers.contacts) {
    const bool old = c->PeerLv > 0 && c->PeerLv < core::NeedLv(b.T);
    if (old && (b.T == "vote" || b.T == "pclose")) continue;
    const core::Body& body = old && fallback != nullptr ? *fallback : b;
    const int64_t gone = unreachSince(*c);
    if (gone > 0 && now - gone >= kUnreachLongMs) continue;
    Result<std::vector<core::DevID>> devs = targets(*c, body);
    if (!devs) {
      if (devs.error().Is(ErrFanoutPhoneOnly())) {
        holdOld(g.ID, c->Peer.DH, chat_key, msg, b);
        ++sent.held;
      }
      continue;
    }
    Result<std::vector<Outgoing>> sealed = sealFor(*c, *devs, chat_key, msg, body, 0);
    if (!sealed) {
      if (sealed.error().Is(core::ErrPeerOld())) {
        holdOld(g.ID, c->Peer.DH, chat_key, msg, b);
        ++sent.held;
      }
      continue;
    }
    for (Outgoing& r : *sealed) rows.push_back(std::move(r));
    if (gone == 0) ++reached;
  }
  if (!rows.empty()) {
    if (Status s = queueOut(std::move(rows)); !s) return Fail(s.error());
  }
  for (const core::Member& m : peers.members) {
    pend_.push_back(GroupPending{g.ID, m.DH, b, chat_key, msg, now});
  }
  if (!peers.members.empty()) putPend();
  sent.seen = static_cast<int64_t>(peers.members.size()) + reached;
  return sent;
}

void Engine::holdOld(const std::string& group, ByteView dh, const std::string& chat_key, const std::string& msg,
                     const core::Body& b) {
  const size_t held =
      std::count_if(oldq_.begin(), oldq_.end(), [&](const GroupPending& r) { return core::SameKey(r.DH, dh); });
  if (held >= kOldPerMember) {
    auto first = std::find_if(oldq_.begin(), oldq_.end(), [&](const GroupPending& r) { return core::SameKey(r.DH, dh); });
    oldq_.erase(first);
  }
  oldq_.push_back(GroupPending{group, Bytes(dh.begin(), dh.end()), b, chat_key, msg, nowMs()});
  putOldq();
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

void Engine::flushOld(core::Contact& c) {
  if (oldq_.empty()) return;
  const int64_t now = nowMs();
  std::vector<GroupPending> kept;
  kept.reserve(oldq_.size());
  bool removed = false;
  for (GroupPending& r : oldq_) {
    if (!core::SameKey(r.DH, c.Peer.DH)) {
      kept.push_back(std::move(r));
      continue;
    }
    if (StillDue(acc_, r, now)) {
      Status s = enqueueTo(c, r.Chat, r.Msg, r.Body, 0);
      if (!s && NotYet(s.error())) {
        kept.push_back(std::move(r));
        continue;
      }
    }
    removed = true;
  }
  oldq_ = std::move(kept);
  if (removed) putOldq();
}

void Engine::flushPending(core::Contact& c) {
  // Called for every body taken from a contact: a queue without this
  // member's rows stays as it is, not rebuilt.
  auto theirs = [&](const GroupPending& r) { return core::SameKey(r.DH, c.Peer.DH); };
  auto first = std::find_if(pend_.begin(), pend_.end(), theirs);
  if (first == pend_.end()) return;
  const int64_t now = nowMs();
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
    if (!StillDue(acc_, r, now)) continue;
    Status s = enqueueTo(c, r.Chat, r.Msg, r.Body, 0);
    if (!s && NotYet(s.error())) holdOld(r.G, r.DH, r.Chat, r.Msg, r.Body);
  }
  putPend();
}

namespace {

// Keeps the rows at most 7 days old; true when any went.
bool Prune(std::vector<GroupPending>& q, int64_t now) {
  const size_t before = q.size();
  std::erase_if(q, [&](const GroupPending& r) { return now - r.At > kGroupQueueMs; });
  return q.size() != before;
}

}  // namespace

void Engine::prunePending() {
  if (Prune(pend_, nowMs())) putPend();
}

void Engine::pruneOld() {
  if (Prune(oldq_, nowMs())) putOldq();
}

Status Engine::publish(const core::GroupState& g, const std::vector<core::Member>& extra) {
  const core::Body b = core::GroupBody(g, clock_.Now());
  ownSent(g.ID, b);
  Result<GroupSent> sent = groupSendOld(g, nullptr, "", "", b);
  if (!sent) return Fail(sent.error());
  for (const core::Member& m : extra) {
    std::shared_ptr<core::Contact> c = core::byDH(acc_, m.DH);
    if (!c) continue;
    if (Status s = enqueueTo(*c, "", "", b, 0); !s) Log("группа бывшему участнику не ушла: " + s.error().Message());
  }
  return {};
}

void Engine::sendRedo() {
  for (const core::GroupOut& out : core::TakeRedo(acc_)) {
    if (Status s = publish(out.State, out.Extra); !s) Log("группа после конфликта не ушла: " + s.error().Message());
  }
}

void Engine::groupSignal(const core::GroupState& g, int64_t until, const core::Body& b) {
  for (const auto& c : core::GroupPeers(acc_, g).contacts) {
    if (unreachLong(*c)) continue;
    (void)enqueueTo(*c, "", "", b, until);
  }
}

void Engine::ownSent(const std::string& group, const core::Body& b) {
  core::Sync s;
  s.Op = "sent";
  s.Msg = b;
  if (Status st = syncChatUntil(GroupChat(group), 0, std::move(s)); !st) {
    Log("копия в группу моим устройствам не ушла: " + st.error().Message());
  }
}

}  // namespace zelvo::engine
