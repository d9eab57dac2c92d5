/*
 * Builds the bodies by which a group-only contact becomes a full one, and updates the contact
 * alongside. ContactRequest records that it was asked; AcceptContact lifts the group-only mark and
 * hands over to CaccBody, which settles the timer.
 */
#include "core/groups/contactreq.h"

#include <string>

#include "base/utf8.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"

namespace zelvo::core {
namespace {

// Peers from this level on take a timer in "cacc".
constexpr int64_t kCaccTimerLevel = 5;

}  // namespace

Result<Body> ContactRequest(Account& a, Contact& c, std::string_view group_id, std::string_view text, UnixMillis now) {
  if (text.size() > kMaxRequestText || !IsValidUtf8(text)) return Fail(ErrReqText());
  if (!c.Group) return Fail(ErrAlreadyContact());
  const GroupState* g = Group(a, group_id);
  if (!g || GroupLeft(a, group_id) || !FindMember(g, c.Peer.DH)) return Fail(ErrNotMember());
  c.Asked = true;
  c.AskedAt = now.count();
  Body b = NewBody("creq", now);
  b.G = std::string(group_id);
  b.Text = std::string(text);
  return b;
}

Result<Body> AcceptContact(const Account& a, Contact& c, UnixMillis now) {
  if (!c.Group) return Fail(ErrAlreadyContact());
  c.Group = false;
  c.Asked = false;
  return CaccBody(a, c, now);
}

Body CaccBody(const Account& a, Contact& c, UnixMillis now) {
  Body b = NewBody("cacc", now);
  // At level 4 neither c.Timer nor the body's timer is set here; at level 0 or 6 with a default of
  // 0, the contact's existing timer is sent as it is.
  if (c.PeerLv == 0 || c.PeerLv >= kCaccTimerLevel) {
    if (a.DefaultTimer > 0) c.Timer = a.DefaultTimer;
    b.Timer = c.Timer;
  }
  c.CaccOut = true;
  return b;
}

}  // namespace zelvo::core
