// Introductions inside groups. Two members who have no session with each
// other get one through an admin who knows both: the member added later (or,
// added in the same second, the one with the smaller DH key) makes a long
// invite for the other and sends it in a "gintro" body to the admin, the
// admin forwards it to the other member, who accepts it. Both sides then
// hold a group-only contact.
//
// The engine calls these on the main device only, under its account lock.
// Every refusal leaves the account exactly as it was. Times are Unix ms.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/accept.h"
#include "core/account/account.h"
#include "core/account/contact.h"
#include "core/groups/group.h"
#include "core/account/relay_host.h"

namespace zelvo::core {

// True when the owner of `mine` makes the invite for the pair (`mine`,
// `other`): `other` was added earlier, or in the same second with a DH key
// that is bytewise greater than mine. Of two distinct members exactly one
// makes the invite.
bool invitesFirst(const Member& mine, const Member& other);

// The introductions this account owes the members of `state` it has no
// contact with and invites first, in the state's order, each with a new
// long invite on `host` (empty = the default relay) valid 166 hours, whose
// kept half is tagged with the group and the member's key. A member with a
// tagged invite that is neither used nor expired gets none. Nothing for an
// absent state, a left group, a linked device or a state without this
// account. Never fails; the caller writes the account record when the list
// is not empty.
std::vector<GroupIntro> GroupInvites(Account& a, const GroupState* state, std::string_view host, UnixMillis now);

// One introduction to forward, and the member's contact to forward it to.
struct IntroRoute {
  std::shared_ptr<Contact> To;
  GroupIntro Intro;
};

// The admin's routing of the introductions `from` sent for `state`. An
// introduction whose target is `from` itself, no member, or a member
// without a contact here is skipped. Errors, which refuse the whole list:
// err.core.noGroup (no state, a left group), err.core.notAdmin (this
// account is not an admin of it), err.core.notMember (`from` is not a
// member), err.core.badGroup (an invite that does not decode, names keys
// other than `from`'s, or whose ML-DSA-65 hash is not that of `from`'s
// key). Changes nothing.
Result<std::vector<IntroRoute>> RouteIntros(const Account& a, const GroupState* state, const Contact& from,
                                            const std::vector<GroupIntro>& intros);

// The target's acceptance of an introduction that the admin `via` forwarded
// for `state`: the invite `invite` (hosts read through `relays`) is accepted
// and the new contact, already in the account's list, is group-only and
// named as the inviting member is in the state. Errors: err.core.noGroup
// (no state, a left group), err.core.notAdmin (`via` is not an admin
// member), err.core.badGroup (`to` is not this account's key, or the
// invite's keys are not those of a member), DecodeInvite's and Accept's
// errors as they are.
Result<Accepted> AcceptGroupIntro(Account& a, const GroupState* state, const Contact& via, ByteView to,
                                  std::string_view invite, const RelayHosts& relays, UnixMillis now);

}  // namespace zelvo::core
