// Which relay servers the client talks to, and whether it checks their root
// pin. Two kinds of address reach the client: the configured base address
// of the account's relay or of the update server (a setting), and host
// names that peers hand over (contacts, group members, link codes). A peer
// must not be able to point the program at this machine or at its local
// link, so peer hosts are held to a strict form; the exemptions from the pin
// check (plain http, loopback hosts) exist only for the configured base in
// test mode. Pure functions; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::store {

// How the client reaches one server.
struct RelayTarget {
  std::string base;              // scheme://authority[/path], no trailing "/"
  bool pin = true;               // run the root-pin check on every connection
  std::optional<Error> refused;  // set: every call fails with it, unsent
};

// The configured base: every trailing "/" cut. Outside test mode the scheme
// must be "https" (in any case) and the pin check always runs. In test mode
// "http" is allowed too, and plain http or a loopback host runs without the
// pin check. Any other scheme, or an address that does not parse, is
// refused with err.core.relayAddress.
RelayTarget TargetForBase(std::string_view base, bool test_mode);

// A host a peer named, "name[:port]" or "[IPv6][:port]": reached as
// "https://" + host with the pin check. Refused with err.core.relayAddress:
// anything but letters, digits, "-" and "." in a name (so the host cannot
// change the path, user or port of the address), a port outside 1..65535,
// "localhost" and names under it, and address literals that are loopback,
// link-local or unspecified (IPv4 in every form the resolver accepts, such
// as "127.1", IPv6 including IPv4-mapped forms).
RelayTarget TargetForPeerHost(std::string_view host);

// True for "localhost" (and names under it) and loopback address literals.
// `host` is the bare host: no port, IPv6 without brackets.
bool IsLoopbackHost(std::string_view host);

}  // namespace zelvo::store
