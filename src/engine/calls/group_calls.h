// Group calls as the engine keeps them: the record of the call known to be
// running in each group (stored whole as "gcalls"), this device's own
// current call with its media keys (memory only), the views handed to the
// calls hub and the texts of group-call lines. The operations are the
// Engine's (engine.h, group_call_*.cc); everything here is a plain value,
// read and changed only under the engine lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/secret.h"
#include "core/devices/device.h"
#include "core/groups/gcall.h"
#include "core/groups/gcallkeys.h"
#include "i18n/text.h"

namespace zelvo::engine {

// A ring at most this old (by the sender's clock) still rings; a record
// refreshed within it still holds off a larger room; a ring unanswered
// this long after it rang is logged.
inline constexpr int64_t kRingFreshMs = 45'000;
// How long a call signal or own-device call record may wait in the outbox.
inline constexpr int64_t kGroupSignalMs = 45'000;
// A record not seen alive for this long is dropped by the sweep.
inline constexpr int64_t kCallStaleMs = 10'800'000;
// At most this many peer keys wait for their KID to be bound.
inline constexpr size_t kEarlyMax = 64;

// The call known to be running in one group. Stored with the field names as
// keys; KIDs as decimal text, device IDs as 16 hex digits.
struct activeCall {
  std::string Room;  // 32 lower-case hex digits
  std::string Kind;  // "audio" or "video"
  int64_t At = 0;    // Unix ms: last seen alive
  bool Rang = false;  // a fresh ring for this room rang here
  bool Mine = false;  // the account takes part (this or another own device)
  std::map<int64_t, std::string> Kids;  // KID → contact that claimed it last
  std::map<int64_t, std::map<std::string, std::string>> Claims;  // KID → contact → seat ("" none)
  std::map<int64_t, std::map<std::string, core::DevID>> KDev;   // KID → contact → claiming device
  bool Declined = false;   // declined on this device
  bool Elsewhere = false;  // declined on another own device
  int64_t RangAt = 0;      // Unix ms the ring rang here
  bool Logged = false;     // the unanswered ring is in the call log

  // Records that device `dev` of contact `who` holds `kid` with `seat`: the
  // same device's claim on any other KID goes (a claim without a known
  // device counts as the same device), KIDs left without claims go, and
  // `who` becomes the KID's last claimant.
  void claim(int64_t kid, const std::string& who, const std::string& seat, core::DevID dev);

  bool operator==(const activeCall&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("Room", &activeCall::Room),         json::F("Kind", &activeCall::Kind),
                      json::F("At", &activeCall::At),             json::F("Rang", &activeCall::Rang),
                      json::F("Mine", &activeCall::Mine),         json::F("Kids", &activeCall::Kids),
                      json::F("Claims", &activeCall::Claims, o),  json::F("KDev", &activeCall::KDev, o),
                      json::F("Declined", &activeCall::Declined, o),
                      json::F("Elsewhere", &activeCall::Elsewhere, o),
                      json::F("RangAt", &activeCall::RangAt, o),  json::F("Logged", &activeCall::Logged, o)};
  }
};

// The running call of a group as the pages see it.

// A peer key that came before its KID was bound to its sender.
struct earlyKey {
  std::string from;  // the sending contact's ID
  core::GroupCall gc;
};

// This device's current group call; never stored.
struct myCall {
  std::string G;     // group ID
  std::string Room;  // current room
  std::string Kind;
  std::optional<core::GroupCallKeys> keys;  // none until the room join is reported
  int64_t at = 0;     // Unix ms the user started or joined
  int64_t start = 0;  // Unix ms the room join was reported
  int64_t most = 0;   // most participants seen, this device included
  std::vector<earlyKey> early;  // oldest first
  bool rang = false;  // this call has rung the group
  std::map<int64_t, std::string> tags;  // KID → seat tag as the page reported
  std::string seat;   // this device's seat ID for the room
  bool v1 = false;    // the room uses version-1 seat tags
  bool out = false;   // this device placed the call
  int64_t talk = 0;   // ms with at least one other participant
  int64_t seg = 0;    // Unix ms the current stretch with others began; 0 none
  int64_t first = 0;  // Unix ms another participant first appeared; 0 never

  void talkOn(int64_t now) {
    if (seg != 0) return;
    seg = now;
    if (first == 0) first = now;
  }
  void talkOff(int64_t now) {
    if (seg == 0) return;
    talk += now - seg;
    seg = 0;
  }
  // Overwrites and drops the media keys and the early keys.
  void wipeKeys();
};

// One media key handed to the calls hub; the bytes are a copy of its own.
struct CallKey {
  int64_t KID = 0;
  int64_t Ver = 0;
  Secret Key;  // 32 bytes; never serialised
  static constexpr auto JsonFields() {
    return std::tuple{json::F("kid", &CallKey::KID), json::F("ver", &CallKey::Ver)};
  }
};

// The keys of this device's call: its own and one per bound peer with a key.
struct CallKeys {
  std::string Room;
  int64_t KID = 0;
  CallKey Send;
  std::vector<CallKey> Recv;  // ascending KID
};

// One participant as the call page names it.
struct CallName {
  std::string Name;
  int64_t Trust = 0;
  bool Web = false;
  bool operator==(const CallName&) const = default;
};

// The texts of group-call lines.
i18n::Text groupCallKind(std::string_view kind);
i18n::Text GroupCallLine(std::string_view kind, int64_t seconds, int64_t participants);
i18n::Text GroupCallMissed(std::string_view kind);

}  // namespace zelvo::engine
