// How a group state changes: admin edits, a member's departure, and the
// conflict rules by which every member decides, on its own and with the same
// result, whether a received state replaces the one it holds, and how an
// admin whose edit lost re-applies it on top of the winner.
//
// Pure functions: they never change the states they are given and return new
// ones; they read no clock (the caller passes the time) and take no lock.
// Every failure leaves the caller's states as they were. Keys are the
// members' 32-byte X25519 DH keys, compared byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/groups/group.h"

namespace zelvo::core {

// The largest version step a received state may take over the held one.
inline constexpr int64_t kMaxGroupJump = 1000;

// A change made to a copy of a state; its error aborts the edit.
using EditStep = std::function<Status(GroupState&)>;

// The edit of an admin: err.core.noGroup for an absent state,
// err.core.notAdmin when `actor` is not an admin of it, the step's own error,
// else the edited copy one version up, which must pass ValidState
// (err.core.badGroup, also when the version would pass 2^52).
Result<GroupState> adminOp(const GroupState* state, ByteView actor, const EditStep& step);

// Appends copies of `members` whose DH is not yet in the state (nor earlier
// in the list) with Admin cleared and Added = `now`; their
// other fields stay as given. Nothing to add: err.core.badGroup; more than
// 50 members afterwards: err.core.groupFull.
Result<GroupState> AddMembers(const GroupState* state, ByteView actor, std::span<const Member> members,
                              UnixSeconds now);
// Removes a member. Removing oneself: err.core.badGroup (an admin goes by
// leaving); not a member: err.core.notMember.
Result<GroupState> RemoveMember(const GroupState* state, ByteView actor, ByteView dh);
// Sets or clears a member's admin flag. Not a member: err.core.notMember;
// the flag already so: err.core.badGroup; no admin left: err.core.lastAdmin.
Result<GroupState> SetAdmin(const GroupState* state, ByteView actor, ByteView dh, bool on);
// Renames to cleanName(name); empty after cleaning: err.core.badGroup.
Result<GroupState> Rename(const GroupState* state, ByteView actor, std::string_view name);
// The same content at the next version.
Result<GroupState> Republish(const GroupState* state, ByteView actor);

// The state without the member who left, at the same version. When no admin
// remains, the member added earliest (then the smaller DH) becomes admin.
// Absent state: err.core.noGroup; no such member: err.core.notMember; the
// only member: err.core.badGroup. The result is not checked by ValidState.
Result<GroupState> Leave(const GroupState* state, ByteView dh);

// True when `key` is an admin of `base` and in `state` is no member or one
// without the admin flag.
bool revokes(const GroupState& base, const GroupState& state, ByteView key);

// Whether `incoming` by `in_author` beats `current` by `cur_author` (two
// different authors, one version): a state that takes the other author's
// admin right wins when the other does not return the favour; when both do,
// the author added earlier in `base` wins; else, and on equal Added, the
// smaller DH in unsigned byte order.
bool wins(const GroupState& base, const GroupState& incoming, ByteView in_author, const GroupState& current,
          ByteView cur_author);

// What a member keeps after a received state: the state, its author and the
// state it replaced (absent for a group new to this member).
struct Applied {
  GroupState State;
  Bytes By;
  std::optional<GroupState> Prev;
};

// Judges a received state `incoming` from `sender` against the held
// `current` (nullptr for a new group) with its author `by` (empty when not
// recorded) and the state before it `prev` (may be nullptr); `own` is this
// account's DH. Errors: err.core.badGroup (invalid incoming, other ID, a
// jump of more than 1,000 versions), err.core.notAdmin (sender not an admin,
// or a new group that does not list `own`), err.core.staleGroup (lower
// version, a lost or repeated same-version state, no recorded author). On
// error the caller keeps what it holds.
Result<Applied> ApplyState(const GroupState* current, ByteView by, const GroupState* prev,
                           const GroupState& incoming, ByteView sender, ByteView own);

// Re-applies the own changes (the difference from `base` to `mine`) on top of
// `winner` at its next version: removals, additions, admin flags, name and
// timer, in that order. Falls back to the winner's content at the next
// version when the result would be invalid (such as above 50 members).
// Absent when `own` is not an admin of the winner, or when even the fallback
// would be invalid (the version would pass 2^52): nothing to publish.
std::optional<GroupState> Rebase(const GroupState* base, const GroupState* mine, const GroupState& winner,
                                 ByteView own);

}  // namespace zelvo::core
