// The media server's address, taken from the relay base address once. The
// group call page connects to "wss://<authority>/sfu" and the pages'
// content security policy names the same source, so both come from one
// parse: a relay base that does not parse gives neither, and no group call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

struct MediaAddress {
  std::string authority;  // host, or host ":" port

  // "wss://<authority>/sfu".
  std::string SfuURL() const { return "wss://" + authority + "/sfu"; }
};

// The media address of a relay base such as "https://relay.example:8443".
// Accepted: the scheme "https://", a host of ASCII letters, digits, "-" and
// "." (not empty, not starting or ending with "." or "-"), an optional port
// 1 to 65,535 in decimal, then nothing or a single "/". Anything else (user
// information, a query, a fragment, a path, another scheme, a space or
// separator in the host) gives none.
std::optional<MediaAddress> MediaAddressOf(std::string_view relay_base);

// Whether `authority` is one that MediaAddressOf gives: host[:port] by the
// same rules.
bool IsMediaAuthority(std::string_view authority);

}  // namespace zelvo
