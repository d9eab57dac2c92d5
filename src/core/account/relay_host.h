// The relay host names of this deployment. An invite, a contact or a group
// member names the relay server of its mailbox by host (and optional port);
// the empty host means the deployment's default relay, so that records stay
// valid when that server moves. Which names count as the default is a
// setting of the deployment, handed to the operations that read or write
// hosts rather than kept in a global.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::core {

struct RelayHosts {
  std::string Default;              // host[:port] of the default relay; never empty in use
  std::vector<std::string> Legacy;  // earlier names of the default relay
};

// The empty host for a host equal to the default relay host or to one of
// its legacy names (exact byte comparison); any other host unchanged. With
// an empty RelayHosts nothing but the empty host folds, so the host comes
// back as written. Pure; safe for concurrent use.
std::string CanonHost(std::string_view host, const RelayHosts& relays);

// The host an address is built on: `host`, or the default relay host when
// `host` is empty. Pure; safe for concurrent use.
std::string_view AddressHost(std::string_view host, const RelayHosts& relays);

}  // namespace zelvo::core
