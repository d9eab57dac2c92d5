// What the invite suites share: a deployment's relay names, a fixed noon,
// an inviting account and the stored form that refusals must leave alone.
#pragma once

#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "core/account/account.h"
#include "core/account/invite.h"
#include "core/account/relay_host.h"

namespace zelvo::core::testing {

inline const RelayHosts kRelays{"relay.zelvo.test", {"zelvo.test"}};

// 2025-12-14 12:00:00 UTC.
inline constexpr int64_t kNoon = 1765713600;

// The account record as stored: equal texts mean nothing changed.
inline std::string Stored(const Account& a) { return json::Encode(a); }

// The raw bytes behind an invite text of either kind ("ZL2:" or "ZL3:").
inline Bytes RawOf(std::string_view text) { return Unbase64Url(text.substr(4), Base64Mode::kLenient).value(); }

inline std::string TextOf(std::string_view mark, ByteView raw) { return std::string(mark) + Base64Url(raw); }

// A main-device account and one on a linked device of another account.
struct Inviters {
  Account main = NewAccount();
  Account linked = [] {
    Account a = NewAccount();
    a.Owner = NewAccount().Me->Bundle();
    return a;
  }();
};

}  // namespace zelvo::core::testing
