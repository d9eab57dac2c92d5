// The groups this account is in: views and names, change lines, the
// member-by-member fan-out (group_send.cc), admin changes (group_members.cc),
// texts and timers (group_ops.cc), opening a group chat (group_seen.cc),
// group bodies from members (group_recv.cc), contact requests
// (group_requests.cc) and introductions and leaves (group_links.cc). The
// desk owns the stored contact requests ("creqs").
//
// Every call expects the engine lock held unless its comment says
// otherwise (see life/context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/groups/chat.h"
#include "core/groups/group.h"
#include "engine/groups/groups.h"
#include "engine/life/host_types.h"
#include "i18n/text.h"

namespace zelvo::engine {

struct Context;

class GroupDesk {
 public:
  explicit GroupDesk(Context& e) : e_(e) {}
  GroupDesk(const GroupDesk&) = delete;
  GroupDesk& operator=(const GroupDesk&) = delete;

  // The bodies of Groups (groups.cc) and Requests (group_requests.cc), for
  // callers that hold the lock (HomeRead reads them under one hold).
  std::vector<engine::Group> groupsHeld();
  std::vector<ContactRequest> requestsHeld();

  // Group texts and timers (group_ops.cc) and opening a group chat
  // (group_seen.cc).
  Status sendGroupText(std::string_view group, std::string_view text, std::string_view re, bool quiet, bool fwd);
  Status setGroupTimer(std::string_view group, int64_t seconds);
  // True when lines became seen.
  bool markGroupOpened(std::string_view group);

  // Takes mu_: runs an admin change (`change` gets the stored state and
  // the own group key) on a group this account is in, stores it, adds the
  // lines `lines` makes from the old and the new state (the ".me" change
  // lines when `lines` is empty), publishes the new state to the members
  // and those it dropped, and adjusts this device's call in the group.
  // Errors: err.group.none, err.group.left, the change's, err.group.phone,
  // UpdateGroup's and the account write's (each with nothing changed),
  // publish's (after everything else was done).
  Status groupOpLine(const std::string& group,
                     const std::function<Result<core::GroupState>(const core::GroupState&, ByteView)>& change,
                     const std::function<std::vector<i18n::Text>(const core::GroupState&, const core::GroupState&)>& lines);

  // Groups: views, change lines, member-by-member sending, seen marks and
  // the receiving of group bodies (groups.cc, group_lines.cc,
  // group_send.cc, group_ops.cc, group_seen.cc, group_recv.cc); mu_ held.
  engine::Group groupSnap(const core::GroupState& g) const;
  // Member contacts without a device list, on a linked device; 0 on the
  // main device.
  int64_t oldPeers(const core::GroupState& g) const;
  // A member's display name: its personal contact's name, else the name in
  // the state, else "?".
  std::string memberName(const core::Member& m) const;
  // The name of the sender of a group body; `g` null when the account has
  // no such group.
  std::string nameOf(const core::GroupState* g, const core::Contact& c) const;
  // Appends a system line in memory; the caller saves the chat.
  void sysLine(const std::string& chat, const i18n::Text& text);
  // The lines that tell what changed from `before` to `after`, made by
  // `who` or, with `mine`, by this account.
  std::vector<i18n::Text> diffLines(const core::GroupState& before, const core::GroupState& after,
                                    const std::string& who, bool mine) const;
  // Sends the state as a "group" body to its members, the own devices and
  // the `extra` members; the queueing error.
  Status publish(const core::GroupState& g, const std::vector<core::Member>& extra);
  // A call signal to the member contacts; failures ignored.
  void groupSignal(const core::GroupState& g, int64_t until, const core::Body& b);
  // Publishes the states the protocol queued again after a conflict.
  void sendRedo();
  // A group body from a member, applied to its chat (saved); the follow-up
  // runs after the batch, without mu_.
  std::function<void()> receiveGroup(core::Contact& c, core::Body& b);
  // Contact requests, introductions and leaves (group_requests.cc, group_links.cc); mu_ held.
  // receiveLink applies a "creq", "gintro" or "gleave" from the member `c`
  // to the group state `g` as stored after opening; gives the host
  // callbacks for after the batch. routeIntro accepts an introduction
  // addressed here or, on an admin, passes each one on to its member.
  // addRequest stores a received request (replacing the contact's older
  // one); dropRequest forgets the contact's request; pruneRequests drops
  // requests older than 30 days and expireAsked ends asked marks 30 days
  // after they were set, each true when something changed. stampOwnRequest
  // gives the contact's timer to the untimed own lines of its chat (the
  // caller saves the chat). "creqs" is written whole, its errors logged.
  std::vector<std::function<void()>> receiveLink(core::Contact& c, const core::GroupState* g, core::Body& b);
  void routeIntro(const core::GroupState& g, core::Contact& from, const core::Body& b);
  ContactRequest addRequest(const core::Contact& c, const core::GroupState& g, const core::Body& b);
  void dropRequest(const std::string& contact);
  bool pruneRequests();
  bool expireAsked();
  void stampOwnRequest(const std::string& contact);
  void saveRequests();

  // Group fan-out (group_send.cc, group_seen.cc). Sends a group body to
  // each member: a member whose recorded level is 1 to the kind's level
  // minus 1 gets `fallback` when there is one, and nothing for "vote" and
  // "pclose"; a member this device cannot seal to yet is held in the
  // old-peer queue and counted; a member without a contact gets a pending
  // row; one unreachable for 30 days or more is skipped. Error: the
  // queueing error of the sealed rows (nothing pending queued then).
  struct GroupSent {
    int64_t seen = 0;  // members whose seen marks will be waited for
    int64_t held = 0;  // members held back
  };
  Result<GroupSent> groupSendOld(const core::GroupState& g, const core::Body* fallback, const std::string& chat,
                                 const std::string& msg, const core::Body& b);
  Result<GroupSent> groupSendAlt(const core::GroupState& g, const core::Body& fallback, const std::string& chat,
                                 const std::string& msg, const core::Body& b) {
    return groupSendOld(g, &fallback, chat, msg, b);
  }
  // Copies a sent group body to the account's own devices.
  void ownSent(const std::string& group, const core::Body& b);

  std::vector<ContactRequest> reqs_;  // "creqs", in arrival order, one per contact

 private:
  Context& e_;
};

}  // namespace zelvo::engine
