/*
 * Splits an absolute address into its parts and judges from them whether a navigation stays on the
 * program's own host. ParseWebAddress checks the characters of the whole text first, then cuts off
 * scheme, fragment, query, authority and path in that order; the parts are neither decoded nor
 * normalised, apart from the scheme's case. AllowNav builds on it and on SameHost, and refuses
 * whatever does not parse.
 */
#include "desktop/linux/web_address.h"

namespace zelvo::desktop {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

Error badAddress(std::string_view why) { return Error::New("web address: " + std::string(why)); }

}  // namespace

bool SameHost(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<WebAddress> ParseWebAddress(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // As a signed char, a byte from 0x80 up would be negative and fall under the 0x20 test;
    // unsigned, it passes.
    auto c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c == 0x7f) return Fail(badAddress("white space or a control character"));
    // Both digits must lie inside the text: in "a%2" the "%" is at 1, and 1 + 2 >= 3 fails.
    if (c == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) {
      return Fail(badAddress("broken percent escape"));
    }
  }
  WebAddress a;
  size_t colon = s.find(':');
  // An empty text has no colon, so s[0] is not reached. "localhost:80" does parse, as scheme
  // "localhost" with the opaque path "80".
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(s[0])) return Fail(badAddress("no scheme"));
  for (char c : s.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return Fail(badAddress("bad scheme"));
    a.scheme += lower(c);
  }
  std::string_view rest = s.substr(colon + 1);
  // The fragment goes first because it may contain "?": "p?a#b?c" gives query "a" and fragment
  // "b?c". With both gone, only "/" can end the authority.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    a.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    a.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    a.has_authority = true;
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    a.path = end == std::string_view::npos ? "" : rest.substr(end);
    // The last "@" counts: in "a@b@h" the host is "h". The user information itself is dropped and
    // only the flag stays.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      a.has_userinfo = true;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 literal has colons of its own, so its port is looked for only after the "]":
    // "[::1]:80" gives "[::1]" and "80".
    if (authority.starts_with('[')) {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return Fail(badAddress("unclosed IPv6 literal"));
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return Fail(badAddress("text after an IPv6 literal"));
        a.has_port = true;
        port = after.substr(1);
      }
    } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      a.has_port = true;
      port = authority.substr(c + 1);
    }
    for (char c : port) {
      if (!isDigit(c)) return Fail(badAddress("port is not a number"));
    }
    a.host = host;
    a.port = port;
  } else {
    // "https:/x" lands here too: it is not opaque but has no host, which AllowNav checks for
    // separately.
    a.path = rest;
    a.opaque = !rest.starts_with('/');
  }
  return a;
}

NavClass AllowNav(std::string_view address, std::string_view virtual_host) {
  Result<WebAddress> a = ParseWebAddress(address);
  if (!a || a->scheme != "https" || a->has_userinfo || a->host.empty() || a->opaque) return NavClass::kRefused;
  if (SameHost(a->host, virtual_host) && !a->has_port) return NavClass::kOurs;
  return NavClass::kOutside;
}

}  // namespace zelvo::desktop
