// The relay the program talks to, fixed when it is built (the CMake
// settings ZELVO_RELAY_BASE and ZELVO_RELAY_ROOT_PEM).
#pragma once

#include <string>
#include <string_view>

namespace zelvo::app {

// The relay's base address, no trailing "/".
std::string_view BuiltInRelayBase();
// The root certificate the relay's chain ends in, as PEM; empty: the
// system's roots.
std::string_view BuiltInRelayRoot();

// The authority ("host[:port]") of a base address: the host the group-call
// media server is reached on. Empty when the base has none.
std::string AuthorityOf(std::string_view base);

}  // namespace zelvo::app
