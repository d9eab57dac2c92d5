// The groups an account keeps and the account-level operations on them: the
// stored states with their meta records and left marks, local creation,
// edits and leaving, the recipients of group messages, and the receiving
// gate every body that names a group passes through.
//
// Members are told apart by their 32-byte X25519 DH key. This account's own
// key (`myDH`) is that of its identity, or on a linked device that of the
// owner's identity, so every device of an account is the same member.
//
// Ownership: the account owns the stored states. `Group` and `CreateGroup`
// hand out the stored record itself; it stays valid until the group's state
// is next replaced and is read or changed only under the engine's lock.
// Every refusal leaves the account exactly as it was. No locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/groups/group.h"

namespace zelvo::core {

// This account's key inside groups (a copy). Aborts when the account has no
// identity (a programming error).
Bytes myDH(const Account& a);

// The first contact whose peer bundle has this DH key (group-only contacts
// included), or nullptr.
std::shared_ptr<Contact> byDH(const Account& a, ByteView dh);

// The stored state with this ID, or nullptr.
GroupState* Group(Account& a, std::string_view id);

// True when the group with this ID is marked left.
bool GroupLeft(const Account& a, std::string_view id);

// This account's member record at `now_ms` (Unix ms; Added is whole
// seconds): its identity keys (the owner's on a linked device), its mailbox
// and notify key (the primary device's when the own pseudo-contact exists),
// its cleaned name, not an admin.
Member MeMember(const Account& a, UnixMillis now);

// A "group" body carrying a copy of `state`, with a new ID and `now_ms`.
Body GroupBody(const GroupState& state, UnixMillis now);

// A member record made from a contact's keys, mailbox, host and cleaned
// name; not an admin; Added = now_ms in whole seconds.
Member MemberOf(const Contact& c, UnixMillis now);

// A new group at version 1 with `me` (made admin, Added = now) and the
// contacts as members, in order. err.core.badGroup for no contacts, a null
// or group-only contact, or a state that fails ValidState (a contact given
// twice or with the creator's key, a name empty after cleaning);
// err.core.groupFull for more than 49 contacts.
Result<GroupState> NewGroup(std::string_view name, std::span<const std::shared_ptr<Contact>> contacts, UnixMillis now,
                            Member me);

// NewGroup with this account as creator, stored with this account as its
// author. Gives the stored record; NewGroup's errors leave nothing stored.
Result<GroupState*> CreateGroup(Account& a, std::string_view name, std::span<const std::shared_ptr<Contact>> contacts,
                                UnixMillis now);

// Records an admin edit made on this device (`edited`, one version above the
// stored state). Gives the state to publish and the members it dropped
// (never this account), in the old state's order. err.core.noGroup for no
// state, a group not stored or left; err.core.notAdmin when this account is
// not an admin of the stored state; err.core.badGroup for a version other
// than the stored one plus 1, an invalid state, or one without this account.
Result<GroupOut> UpdateGroup(Account& a, const GroupState* edited);

// A "gleave" body and the contacts to send it to.
struct Leaving {
  Body body;
  std::vector<std::shared_ptr<Contact>> to;
};
// Marks the group left; its state and meta record stay as they are.
// err.core.noGroup for a group not stored or already left.
Result<Leaving> LeaveGroup(Account& a, std::string_view id, UnixMillis now);

// The other members of a state: those with a contact, and those without.
struct Peers {
  std::vector<std::shared_ptr<Contact>> contacts;
  std::vector<Member> members;  // copies
};
Peers GroupPeers(const Account& a, const GroupState& state);

// The contact of the member with this DH key; nullptr when the state is
// absent, has no such member, or the member has no contact.
std::shared_ptr<Contact> MemberContact(const Account& a, const GroupState* state, ByteView dh);

// The gate for an opened body `b` from `c` that names a group (fits
// OpenSteps::openGroup; the device and time are not used). Gives the body.
// err.core.hiddenGroup on a linked device for a group SkipG hides (first,
// for every kind); "group": err.core.groupOnly from a group-only contact for
// an unknown group, else applyGroup's errors; other kinds: err.core.notMember
// unless the group is stored, not left and the sender is a member, and
// Leave's error for "gleave". "timer" sets the stored timer, "gleave" drops
// the sender, "creq" clears the contact's Counter and, when it crosses this
// account's own request, makes the contact a full one and sets Counter.
// `c` may be changed also on refusal (the caller applies it to a copy); the
// account is not.
Result<Body> openGroup(Account& a, Contact& c, DevID d, UnixMillis now, Body b);

// Applies a received state from `sender` under the conflict rules. A left
// group is taken back only from a state that adds this account again with a
// later Added (else err.core.staleGroup); such a state from an admin that
// the held state does not know, with a higher version, is taken as for a
// group new to this account. ApplyState's refusals are given back. A state without this account marks the group left (no error). When
// this account's own edit lost and it is still an admin, the rebased state
// is stored and queued in Redo with the members of the lost and the winning
// state that it lacks, so that removed members learn of their removal.
Status applyGroup(Account& a, ByteView sender, const GroupState& received);

// The queued rebased states, oldest first; the queue is empty afterwards.
std::vector<GroupOut> TakeRedo(Account& a);

}  // namespace zelvo::core
