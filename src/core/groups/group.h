// The group records: the versioned group state with its members, the
// account's per-group bookkeeping, queued states and member introductions,
// and the validity rule every state passes before it is stored or sent.
// Plain values; the check is a pure function.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

namespace zelvo::core {

inline constexpr size_t kMaxGroupMembers = 50;
inline constexpr int64_t kMaxGroupVer = int64_t{1} << 52;

struct Member {
  Bytes Sign;    // Ed25519 public key, 32 bytes
  Bytes DH;      // X25519 identity key, 32 bytes: identifies the member
  Bytes Box;     // mailbox address, 32 bytes
  Bytes Notify;  // notification key, 32 bytes
  std::string Host;
  std::string Name;  // as the adder knew it; may be empty
  bool Admin = false;
  int64_t Added = 0;  // Unix seconds

  bool operator==(const Member&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("sign", &Member::Sign),   json::F("dh", &Member::DH),
                      json::F("box", &Member::Box),     json::F("notify", &Member::Notify),
                      json::F("host", &Member::Host, json::kOmitEmpty),
                      json::F("name", &Member::Name),   json::F("admin", &Member::Admin, json::kOmitEmpty),
                      json::F("added", &Member::Added)};
  }
};

struct GroupState {
  std::string ID;  // 32 hex digits
  std::string Name;
  int64_t Ver = 0;  // 1..2^52
  std::vector<Member> Members;
  int64_t Timer = 0;  // seconds, a timer value

  bool operator==(const GroupState&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &GroupState::ID), json::F("name", &GroupState::Name),
                      json::F("ver", &GroupState::Ver),
                      json::F("members", &GroupState::Members, json::kNullWhenEmpty),
                      json::F("timer", &GroupState::Timer)};
  }
};

// Who published the stored state of a group, and the state before it.
struct GroupMeta {
  Bytes By;  // DH key of the author; empty when not known
  std::optional<GroupState> Prev;

  bool operator==(const GroupMeta&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("by", &GroupMeta::By, json::kOmitEmpty),
                      json::F("prev", &GroupMeta::Prev, json::kOmitEmpty)};
  }
};

// A state still to be published, with removed members who must receive it.
struct GroupOut {
  GroupState State;
  std::vector<Member> Extra;

  bool operator==(const GroupOut&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("state", &GroupOut::State), json::F("extra", &GroupOut::Extra, json::kOmitEmpty)};
  }
};

// One introduction of a "gintro" body: a long invite made for one member.
struct GroupIntro {
  Bytes To;  // the member's DH key, 32 bytes
  std::string Invite;

  bool operator==(const GroupIntro&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("to", &GroupIntro::To), json::F("invite", &GroupIntro::Invite)};
  }
};

// Nothing, or err.core.badGroup for a state that is absent or breaks a rule:
// ID hex of 16 bytes, Ver 1..2^52, a timer value, a non-empty name passing
// nameOK, 1 to 50 members each with 32-byte Sign, DH, Box and Notify, a host
// matching the host pattern, a name passing nameOK, Added not negative and a
// DH not seen before in the list, and at least one admin.
Status ValidState(const GroupState* state);

// True when two keys are the same bytes (a key of another length never
// matches). Keys are public; no constant-time comparison is needed.
bool SameKey(ByteView a, ByteView b);

// Lookups on a state that may be absent (nullptr). Keys compare with
// SameKey.

// The first member whose DH equals `dh`, pointing into `state`; nullptr when
// there is none or the state is absent.
const Member* FindMember(const GroupState* state, ByteView dh);
// True when that member exists and is an admin; false on an absent state.
bool IsAdmin(const GroupState* state, ByteView dh);
// A copy with its own member list and key buffers; absent for absent.
std::optional<GroupState> Clone(const GroupState* state);
// A copy of the smallest admin DH in unsigned byte order (member order
// plays no part), so that exactly one admin re-publishes after a departure;
// empty when no member is an admin.
Bytes FirstAdmin(const GroupState& state);
// True when at least one member is an admin.
bool hasAdmin(const GroupState& state);
// Drops the member with this DH in place, keeping the others' order.
void remove(GroupState& state, ByteView dh);

// The tie-break between two states of one author: SHA-256 over
// "zelvo-gstate-v1", the ID and name (each with an 8-byte big-endian
// length), Ver, the member count, and per member the length-prefixed Sign,
// DH, Box, Notify, Host and Name, one Admin byte and Added (all numbers 8
// bytes big-endian, two's complement for Ver and Added). Timer is left out,
// so a timer change alone never changes the order. Never sent or stored.
std::array<uint8_t, 32> stateHash(const GroupState& state);

}  // namespace zelvo::core
