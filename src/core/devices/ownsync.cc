/*
 * Applies bodies that arrive from the account's other devices. openOwn sorts them by kind and
 * passes a sync record to openSync, which checks its direction before anything is changed. Group
 * records then go to the group rules or to takeGroupState, and shared contacts to takeSyncContact.
 * openSync fills Prev and Merged in the record itself, so the body that openOwn returns carries
 * them on.
 */
#include "core/devices/ownsync.h"

#include <memory>
#include <string>
#include <utility>

#include "core/devices/devslots.h"
#include "core/devices/owndevices.h"
#include "core/devices/synccontact.h"
#include "core/devices/takedevices.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"

namespace zelvo::core {

namespace {

bool in(std::string_view op, std::initializer_list<std::string_view> ops) {
  for (std::string_view o : ops) {
    if (o == op) return true;
  }
  return false;
}

// The settled contact whose signing key is `sign`, or nullptr.
std::shared_ptr<Contact> settledBySign(const Account& a, ByteView sign) {
  for (const auto& c : a.Contacts) {
    // The first contact with this key decides: if it is pending, the search ends without a result.
    if (c && SameKey(c->Peer.Sign, sign)) return c->Pending() ? nullptr : c;
  }
  return nullptr;
}

Status relayed(Account& a, const Sync& s, UnixMillis now) {
  std::shared_ptr<Contact> sender = s.Peer ? settledBySign(a, *s.Peer) : nullptr;
  if (!sender) return Fail(ErrNotMember());
  Contact work = *sender;  // the group rules may change it also when they refuse
  Result<Body> b = openGroup(a, work, DevID{0}, now.count(), *s.Msg);
  if (!b) return Fail(b.error());
  *sender = std::move(work);
  return {};
}

}  // namespace

Result<Body> openOwn(Account& a, Contact& own, DevID from, UnixMillis now, Body b) {
  // The body must already carry the part its kind names, since Sync, Devs and Box are read without
  // a test.
  if (b.T == "sync") {
    if (Status s = openSync(a, from, *b.Sync, now); !s) return Fail(s.error());
    return b;
  }
  if (b.T == "devices") {
    if (Status s = takeDevices(a, own, *b.Devs); !s) return Fail(s.error());
    return b;
  }
  if (b.T == "box") {
    if (from.v == 0) {
      own.Box = b.Box->Addr;
    } else {
      dsess(own, from).Box = b.Box->Addr;
    }
    return b;
  }
  return Fail(ErrDecrypt());
}

Status openSync(Account& a, DevID from, Sync& s, UnixMillis now) {
  if (from.v != 0 && PrimarySendsOnlyOp(s.Op)) return Fail(ErrDecrypt());  // 1
  if (!a.Primary() && in(s.Op, {"alive", "bye", "trust"})) return Fail(ErrDecrypt());  // 2
  if (s.Op == "in") {  // 3
    if (s.G.empty()) return {};
    return relayed(a, s, now);
  }
  if (s.Op == "sent" && s.Msg && s.Msg->T == "group") {  // 4
    // Copied before applyGroup can change the held state. Without a held group Prev is cleared, so
    // a value that came with the record does not pass through.
    if (const GroupState* held = Group(a, s.Msg->G)) {
      s.Prev = *held;
    } else {
      s.Prev.reset();
    }
    // The sender key is the account's, which on a linked device is the owner's and not the
    // device's own.
    return applyGroup(a, IDBundle(a).DH, *s.Msg->Group);
  }
  if (s.Op == "sent" && s.Msg && s.Msg->T == "gleave") {  // 5
    // A second leave of the same group is refused as well, because the first one has set the mark.
    if (!Group(a, s.G) || GroupLeft(a, s.G)) return Fail(ErrNoGroup());
    a.Left[s.G] = true;
    return {};
  }
  if (s.Op == "gstate") {  // 6
    takeGroupState(a, s);
    return {};
  }
  if (s.Op == "unlink") {  // 7
    a.Unlinked = true;
    return {};
  }
  if (s.Op == "contact") {  // 8
    return takeSyncContact(a, *s.Contact, now, UnixMillis(s.Reset), s.Merged);
  }
  return {};  // 9
}

void takeGroupState(Account& a, const Sync& s) {
  const GroupState& state = *s.State;
  // Only a lower version is dropped, before meta or mark are touched: with 5 held, 4 is ignored,
  // while another 5 is applied and refreshes both.
  if (const GroupState* held = Group(a, s.G); held && held->Ver > state.Ver) return;  // 1
  a.GroupMeta[state.ID] = s.GMeta ? GroupMeta{s.GMeta->By, s.GMeta->Prev} : GroupMeta{};  // 2
  bool replaced = false;  // 3
  for (auto& g : a.Groups) {
    if (g && g->ID == state.ID) {
      *g = state;
      replaced = true;
      break;
    }
  }
  if (!replaced) a.Groups.push_back(std::make_shared<GroupState>(state));
  if (s.Left) {  // 4
    a.Left[s.G] = true;
  } else {
    // The record's mark is final in both directions, so a mark set here earlier is removed when
    // the record has none.
    a.Left.erase(s.G);
  }
}

}  // namespace zelvo::core
