// Envelopes from devices this account does not know yet, held under the
// record "held" until the sender's device list or intro arrives and they
// are opened again. The list is bounded per contact hint, per sender key
// and in total, newest kept first, and no entry outlives seven days.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"

namespace zelvo::engine {

// One held envelope.
struct HeldEnv {
  Bytes Env;      // the envelope exactly as received
  int64_t At = 0; // first received, Unix ms; kept through every retry
  Bytes From;     // the sender device's X25519 key; empty = unknown
  std::string C;  // the contact the device was traced to; empty = no hint

  bool operator==(const HeldEnv&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("env", &HeldEnv::Env), json::F("at", &HeldEnv::At),
                      json::F("from", &HeldEnv::From, o), json::F("c", &HeldEnv::C, o)};
  }
};

// At most this many held envelopes with one hint, with any hint, and
// without a hint.
inline constexpr size_t kHeldPerHint = 8;
inline constexpr size_t kHeldHinted = 64;
inline constexpr size_t kHeldUnhinted = 4;
// At most this many held envelopes from one sender key, whatever their
// hint: anyone holding the account's public bundle can make intros that
// trace to a contact, and one such sender must not push out the contact's
// real held envelopes.
inline constexpr size_t kHeldPerKey = 8;
// A held envelope is dropped once it is older than this.
inline constexpr int64_t kHeldMaxAgeMs = 604'800'000;

// Keeps, walking from the newest entry to the oldest, every entry that
// stays within the limits above; the kept entries keep their order (oldest
// first). An entry pushed out by one limit does not count against another.
void TrimHeld(std::vector<HeldEnv>& held);

// Removes every entry older than kHeldMaxAgeMs at `now_ms`; true when any
// went.
bool PruneHeld(std::vector<HeldEnv>& held, int64_t now_ms);

// Gives hint `c` to every entry without a hint whose sender key is `from`.
void AdoptStray(std::vector<HeldEnv>& held, ByteView from, const std::string& c);

}  // namespace zelvo::engine
