/*
 * Maps the default relay's names to the empty host, and the empty host back to the current name.
 */
#include "core/account/relay_host.h"

#include <algorithm>

namespace zelvo::core {

std::string CanonHost(std::string_view host, const RelayHosts& relays) {
  if (host.empty()) return {};
  if (host == relays.Default) return {};
  if (std::find(relays.Legacy.begin(), relays.Legacy.end(), host) != relays.Legacy.end()) return {};
  return std::string(host);
}

// The view borrows from `host` or `relays` and must not outlive them.
std::string_view AddressHost(std::string_view host, const RelayHosts& relays) {
  return host.empty() ? std::string_view(relays.Default) : host;
}

}  // namespace zelvo::core
