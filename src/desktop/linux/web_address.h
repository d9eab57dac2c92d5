// Web addresses as the web view judges them: a small parser for absolute
// addresses (scheme, user information, host, port, path, query, fragment)
// and the navigation classes of the web view host.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::desktop {

struct WebAddress {
  std::string scheme;  // lower case
  bool has_authority = false;
  bool has_userinfo = false;
  std::string host;  // as written, brackets of an IPv6 literal included
  bool has_port = false;  // a ":" after the host, even with no digits
  std::string port;
  std::string path;  // escaped, as written
  std::string query;
  std::string fragment;
  bool opaque = false;  // "mailto:x", "about:blank": no "//" and no rooted path
};

// Parses an absolute address. Fails on an address without a scheme, with
// white space or control characters, with a broken percent escape or with
// a port that is not a number.
Result<WebAddress> ParseWebAddress(std::string_view address);

// Host names compared without regard to ASCII case.
bool SameHost(std::string_view a, std::string_view b);

enum class NavClass {
  kRefused = 0,  // unparsable, not https, user information, no host, opaque
  kOurs = 1,     // https on the virtual host, no port
  kOutside = 2,  // any other https address
};

// The class of a navigation to `address` for a web view whose pages live on
// `virtual_host`. Host names compare without regard to ASCII case.
NavClass AllowNav(std::string_view address, std::string_view virtual_host);

}  // namespace zelvo::desktop
