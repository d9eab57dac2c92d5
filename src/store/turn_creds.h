// TURN credentials as the relay hands them out, tidied once for every user:
// the relay client reads them through it and the calls hub passes them to
// the call pages through it again, so both hold the same rules. A relay
// that hands out odd credentials must not steer a page, nor be kept in
// memory for a day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "store/relay_client.h"

namespace zelvo::store {

inline constexpr int64_t kMaxTurnTTL = 86'400;
inline constexpr size_t kMaxTurnURLs = 8;
// Bounds the user name and the credential, in bytes: the browser refuses a
// whole peer connection whose TURN user name is any longer.
inline constexpr size_t kMaxTurnLogin = 509;
// Bounds each address: TURN services issue far shorter ones.
inline constexpr size_t kMaxTurnURL = 512;

// True for a well-formed TURN address: "turn:" or "turns:" (any case), a
// host name starting with a letter or a digit, an IPv4 address or a
// bracketed IPv6 address (hex digits and colons, dots only in an IPv4
// tail), an optional port of 1 to 65535 and an optional "?transport=udp"
// or "?transport=tcp" (the value in any case: the browser refuses any
// other), and nothing else; no control character passes.
bool IsTurnURL(std::string_view url);

// The credentials, tidied: the lifetime clamped to 0..86,400 s, only
// well-formed TURN addresses (scheme in lower case), at most 8 of them, and
// none when the user name or the credential is empty.
// Refuses the whole answer (err.core.serverReply) when the user name or
// the credential is longer than kMaxTurnLogin bytes, or an address longer
// than kMaxTurnURL.
Result<TurnCreds> TidyTurnCreds(TurnCreds creds);

}  // namespace zelvo::store
