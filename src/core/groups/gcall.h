// The group-call payload of "gcall", "gkey" and "gjoin" bodies, the checks
// of its seat and key ID, and the seat tags that tie a participant's key ID
// to exactly one member. Plain values; pure functions apart from the random
// draw of NewRoom and NewSeat; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/json.h"

namespace zelvo::core {

struct GroupCall {
  std::string Room;  // room ID, 32 hex digits
  std::string Kind;  // "audio" or "video" (ringing)
  std::string Op;    // "ring" or "end" ("gcall")
  int64_t KID = 0;   // sender's key ID, 1..65,535
  Bytes Key;         // sender's 32-byte send key ("gkey")
  int64_t Ver = 0;   // version of that key, at least 1
  std::string Seat;  // sender's seat, 32 lower-case hex digits ("gjoin")

  bool operator==(const GroupCall&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("room", &GroupCall::Room),
                      json::F("kind", &GroupCall::Kind, json::kOmitEmpty),
                      json::F("op", &GroupCall::Op, json::kOmitEmpty),
                      json::F("kid", &GroupCall::KID, json::kOmitEmpty),
                      json::F("key", &GroupCall::Key, json::kOmitEmpty),
                      json::F("ver", &GroupCall::Ver, json::kOmitEmpty),
                      json::F("seat", &GroupCall::Seat, json::kOmitEmpty)};
  }
};

// True for 32 lower-case hex digits (16 bytes).
bool SeatOK(std::string_view seat);

// True within 1..65,535.
inline bool kidOK(int64_t kid) { return kid >= 1 && kid <= 65535; }

// A new room ID and a new seat: each a NewID (32 lower-case hex digits).
// Stop the process only when the random source fails.
std::string NewRoom();
std::string NewSeat();

// The version-1 seat tag of an account in a room: the first 16 bytes of
// SHA-256("zelvo-seat-v1" ‖ 0x00 ‖ room ‖ dh) as 32 lower-case hex digits.
// `dh` is the account's identity X25519 key (on a linked device the main
// device's), so every device of one account shows the same tag. The room
// enters as its text. A key of another length than 32 bytes is a
// programming error and stops the process.
std::string SeatTag(std::string_view room, ByteView dh);

// The version-2 tag, which also depends on the seat the device drew:
// SHA-256("zelvo-seat-v2" ‖ 0x00 ‖ room ‖ dh ‖ 0x00 ‖ seat), cut and written
// as SeatTag. Stops the process as SeatTag.
std::string SeatTagV2(std::string_view room, ByteView dh, std::string_view seat);

// The tag a member's claim stands for: SeatTagV2 when `seat` is not empty,
// else SeatTag (a version-1 claim names no seat).
std::string ClaimTag(std::string_view room, ByteView dh, std::string_view seat);

// What a member claimed in its "gjoin" body, with the member's DH key.
struct SeatClaim {
  std::string Who;  // the member's contact ID
  Bytes DH;         // the member's identity X25519 key, 32 bytes
  std::string Seat;  // empty for a version-1 claim
};

// The member a key ID belongs to, given the tag announced for that KID: the
// Who of the claims whose ClaimTag equals `tag` when they all name one
// member (the devices of one account share a version-1 tag), or empty when
// none or several members match. A claim whose key is not 32 bytes never
// matches.
std::string SeatOwner(std::string_view room, std::string_view tag, std::span<const SeatClaim> claims);

}  // namespace zelvo::core
