// The group-call payload of "gcall", "gkey" and "gjoin" bodies, and the
// checks of its seat and key ID. Plain values; pure functions.
#pragma once

#include <cstdint>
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

}  // namespace zelvo::core
