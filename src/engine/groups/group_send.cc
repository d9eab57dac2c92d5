// Group bodies leave member by member: sealed for every device of every
// member contact and queued like one-to-one rows. Members without a contact
// yet and members this device cannot seal to yet wait in the group queues
// (group_queues.h).
#include <algorithm>

#include "base/log.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/group_queues.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "engine/wire/reachability.h"

namespace zelvo::engine {
// Picks a body for each member contact, seals it for the contact's devices and gathers all rows
// before queueing them. Contacts that cannot take the body yet go to HoldOld, and peers.members go
// to Pend. The result counts the held bodies and the seen marks to wait for.
Result<GroupDesk::GroupSent> GroupDesk::groupSendOld(const core::GroupState& g, const core::Body* fallback,
                                               const std::string& chat_key, const std::string& msg,
                                               const core::Body& b) {
  const int64_t now = e_.nowMs();
  core::Peers peers = core::GroupPeers(e_.acc_, g);
  GroupDesk::GroupSent sent;
  int64_t reached = 0;
  std::vector<Outgoing> rows;
  for (const auto& c : peers.contacts) {
    const bool old = c->PeerLv > 0 && c->PeerLv < core::NeedLv(b.T);
    // These two types are dropped for old peers even when there is a fallback.
    if (old && (b.T == "vote" || b.T == "pclose")) continue;
    const core::Body& body = old && fallback != nullptr ? *fallback : b;
    const int64_t gone = e_.reach_->Since(*c);
    // A contact unreachable for kUnreachLongMs or longer gets no row and is not held. One
    // unreachable for less still gets its rows but is not counted in reached.
    if (gone > 0 && now - gone >= kUnreachLongMs) continue;
    Result<std::vector<core::DevID>> devs = e_.fanout_->targets(*c, body);
    if (!devs) {
      if (devs.error().Is(ErrFanoutPhoneOnly())) {
        // Holds b itself, not the fallback that may have been chosen for this contact.
        e_.gq_->HoldOld(g.ID, c->Peer.DH, chat_key, msg, b);
        ++sent.held;
      }
      continue;
    }
    Result<std::vector<Outgoing>> sealed = e_.fanout_->sealFor(*c, *devs, chat_key, msg, body, 0);
    if (!sealed) {
      if (sealed.error().Is(core::ErrPeerOld())) {
        e_.gq_->HoldOld(g.ID, c->Peer.DH, chat_key, msg, b);
        ++sent.held;
      }
      continue;
    }
    for (Outgoing& r : *sealed) rows.push_back(std::move(r));
    if (gone == 0) ++reached;
  }
  if (!rows.empty()) {
    // One call for the rows of all contacts; if it fails, the function returns before Pend, so
    // nothing is queued there.
    if (Status s = e_.fanout_->queueOut(std::move(rows)); !s) return Fail(s.error());
  }
  e_.gq_->Pend(g.ID, peers.members, b, chat_key, msg, now);
  // With 2 entries in peers.members, 3 reachable contacts sealed and 1 sealed but briefly
  // unreachable, seen is 2 + 3 = 5.
  sent.seen = static_cast<int64_t>(peers.members.size()) + reached;
  return sent;
}

// Own devices get the state first, then the members, then the contacts in extra. Only a failure of
// the member send is returned; the others are logged.
Status GroupDesk::publish(const core::GroupState& g, const std::vector<core::Member>& extra) {
  const core::Body b = core::GroupBody(g, e_.clock_.Now());
  ownSent(g.ID, b);
  Result<GroupDesk::GroupSent> sent = groupSendOld(g, nullptr, "", "", b);
  if (!sent) return Fail(sent.error());
  for (const core::Member& m : extra) {
    std::shared_ptr<core::Contact> c = core::byDH(e_.acc_, m.DH);
    if (!c) continue;
    if (Status s = e_.fanout_->enqueueTo(*c, "", "", b, 0); !s) Log("группа бывшему участнику не ушла: " + s.error().Message());
  }
  return {};
}

// A failed publish is logged and the loop goes on, so one group does not hold up the rest.
void GroupDesk::sendRedo() {
  for (const core::GroupOut& out : core::TakeRedo(e_.acc_)) {
    if (Status s = publish(out.State, out.Extra); !s) Log("группа после конфликта не ушла: " + s.error().Message());
  }
}

// Goes only to contacts, with no HoldOld or Pend, so a member missed now does not get this body
// later from the group queues.
void GroupDesk::groupSignal(const core::GroupState& g, int64_t until, const core::Body& b) {
  for (const auto& c : core::GroupPeers(e_.acc_, g).contacts) {
    if (e_.reach_->Long(*c)) continue;
    (void)e_.fanout_->enqueueTo(*c, "", "", b, until);
  }
}

void GroupDesk::ownSent(const std::string& group, const core::Body& b) {
  core::Sync s;
  s.Op = "sent";
  s.Msg = b;
  if (Status st = e_.sync_->syncChatUntil(GroupChat(group), 0, std::move(s)); !st) {
    Log("копия в группу моим устройствам не ушла: " + st.error().Message());
  }
}

}  // namespace zelvo::engine
