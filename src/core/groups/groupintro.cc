/*
 * Gives two group members without a session a contact through an admin who knows both.
 * GroupInvites stores a tagged invite in the inviter's own account and returns its text,
 * RouteIntros on the admin pairs each text with the target's contact, and AcceptGroupIntro on the
 * target turns it into a contact. Each stage checks the group state and the caller's place in it
 * anew.
 */
#include "core/groups/groupintro.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/account/invite.h"
#include "crypto/hash.h"

namespace zelvo::core {
namespace {

// A tagged invite for this member that can still be accepted.
bool pendingFor(const Account& a, const GroupState& state, ByteView dh, UnixSeconds now) {
  return std::ranges::any_of(a.Invites, [&](const PendingInvite& p) {
    return p.Group == state.ID && SameKey(p.To, dh) && !p.Used && UnixSeconds(p.Expires) >= now;
  });
}

// The invite names `from`'s keys, with the hash of its ML-DSA-65 key when
// it has one.
bool fromSender(const Invite& inv, const Contact& from) {
  if (!SameKey(inv.Peer.DH, from.Peer.DH) || !SameKey(inv.Peer.Sign, from.Peer.Sign)) return false;
  if (from.Peer.PQ.empty()) return true;
  return inv.V2() && SameKey(inv.PQHash, crypto::Sha256(from.Peer.PQ));
}

}  // namespace

bool invitesFirst(const Member& mine, const Member& other) {
  // The later member invites: with mine.Added 200 and other.Added 100 this is true, and with the
  // two swapped it is false, so a pair does not make two invites.
  if (other.Added != mine.Added) return other.Added < mine.Added;
  return std::ranges::lexicographical_compare(mine.DH, other.DH);
}

std::vector<GroupIntro> GroupInvites(Account& a, const GroupState* state, std::string_view host, UnixMillis now) {
  std::vector<GroupIntro> out;
  if (!state || GroupLeft(a, state->ID) || !a.Primary()) return out;
  const Member* found = FindMember(state, myDH(a));
  if (!found) return out;
  const Member me = *found;
  const UnixSeconds now_s = ToSeconds(now);
  for (const Member& m : state->Members) {
    if (SameKey(m.DH, me.DH) || MemberContact(a, state, m.DH) || !invitesFirst(me, m)) continue;
    // Keeps a repeated run from adding a second invite while the first is still open; once that
    // one expires, the next run makes a new one.
    if (pendingFor(a, *state, m.DH, now_s)) continue;
    Result<Invite> inv = a.Invite(host, false, now_s);
    if (!inv) continue;  // a host that cannot be written: nothing was added
    // Relies on Invite having appended its kept half at the back. Without these tags pendingFor
    // would not find the invite on the next run, and another would be issued.
    a.Invites.back().Group = state->ID;
    a.Invites.back().To = m.DH;
    out.push_back(GroupIntro{m.DH, inv->Encode()});
  }
  return out;
}

Result<std::vector<IntroRoute>> RouteIntros(const Account& a, const GroupState* state, const Contact& from,
                                            const std::vector<GroupIntro>& intros) {
  if (!state || GroupLeft(a, state->ID)) return Fail(ErrNoGroup());
  if (!IsAdmin(state, myDH(a))) return Fail(ErrNotAdmin());
  if (!FindMember(state, from.Peer.DH)) return Fail(ErrNotMember());
  std::vector<IntroRoute> routes;
  for (const GroupIntro& intro : intros) {
    // The empty RelayHosts serves this check alone: the route carries the text as received, so the
    // target reads the host through its own relays.
    Result<Invite> inv = DecodeInvite(intro.Invite, RelayHosts{});
    if (!inv || !fromSender(*inv, from)) return Fail(ErrBadGroup());
    std::shared_ptr<Contact> target = MemberContact(a, state, intro.To);
    if (!target || SameKey(target->Peer.DH, from.Peer.DH)) continue;
    routes.push_back(IntroRoute{std::move(target), GroupIntro{intro.To, intro.Invite}});
  }
  return routes;
}

Result<Accepted> AcceptGroupIntro(Account& a, const GroupState* state, const Contact& via, ByteView to,
                                  std::string_view invite, const RelayHosts& relays, UnixMillis now) {
  if (!state || GroupLeft(a, state->ID)) return Fail(ErrNoGroup());
  if (!IsAdmin(state, via.Peer.DH)) return Fail(ErrNotAdmin());
  if (!SameKey(to, myDH(a))) return Fail(ErrBadGroup());
  Result<Invite> inv = DecodeInvite(invite, relays);
  if (!inv) return Fail(inv.error());
  const Member* inviter = FindMember(state, inv->Peer.DH);
  // The lookup goes by DH key only, so the signing key is compared too; an invite that joins a
  // member's DH key to a foreign signing key is refused.
  if (!inviter || !SameKey(inviter->Sign, inv->Peer.Sign)) return Fail(ErrBadGroup());
  std::string name = inviter->Name;
  Result<Accepted> accepted = Accept(a, *inv, false, now);
  if (!accepted) return Fail(accepted.error());
  accepted->contact->Group = true;
  accepted->contact->Name = std::move(name);
  return accepted;
}

}  // namespace zelvo::core
