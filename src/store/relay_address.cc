/*
 * Sorts an address into a target to connect to or a refusal, without touching the network or DNS.
 * A configured base goes through curl's URL parser and is judged by its scheme and, in test mode,
 * by whether its host is loopback. A peer's host is taken apart by hand and must pass stricter
 * checks on characters, port and address literals. Both paths use the same localhost and literal
 * parsers. A refusal still carries the base text, so callers must look at the refusal field before
 * they use the target.
 */
#include "store/relay_address.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "store/relay_errors.h"

namespace zelvo::store {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The pin flag stays true, so a refused target never carries the test-mode exemption.
RelayTarget refused(std::string base) { return RelayTarget{std::move(base), true, ErrRelayAddress()}; }

bool v4Local(in_addr a) {
  uint32_t ip = ntohl(a.s_addr);
  return (ip >> 24) == 127 || (ip >> 16) == 0xa9fe || ip == 0;  // 127/8, 169.254/16, 0.0.0.0
}

bool v6Local(const in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return true;
  if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
    in_addr v4;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    return v4Local(v4);
  }
  return false;
}

bool v4Loopback(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

// "localhost", "localhost." and any name under it: curl and most resolvers
// answer them with a loopback address without asking DNS.
bool isLocalhostName(std::string_view host) {
  std::string h = lower(host);
  // One final dot is dropped before comparing. The length test below asks for at least one
  // character in front of ".localhost", which is itself 10 long.
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"));
}

// An IPv4 literal in any form inet_aton reads ("127.1", "0x7f000001", ...),
// which is what the resolver would read it as.
bool parseV4(std::string_view host, in_addr& out) {
  std::string h(host);
  return inet_aton(h.c_str(), &out) != 0;
}

bool parseV6(std::string_view host, in6_addr& out) {
  std::string h(host);
  return inet_pton(AF_INET6, h.c_str(), &out) == 1;
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> urlPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  // curl allocates the returned text, so it is copied and then released with curl_free. A part the
  // URL lacks gives nullopt.
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool validPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // At most five digits get here, so the value is 99999 at most and stoi can neither throw nor
  // overflow.
  int port = std::stoi(std::string(digits));
  return port >= 1 && port <= 65535;
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (isLocalhostName(host)) return true;
  in_addr v4;
  if (parseV4(host, v4)) return v4Loopback(v4);
  in6_addr v6;
  if (parseV6(host, v6)) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, v6.s6_addr + 12, 4);
      return v4Loopback(v4);
    }
  }
  return false;
}

RelayTarget TargetForBase(std::string_view base, bool test_mode) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string cut(base);
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, cut.c_str(), 0) != CURLUE_OK) return refused(cut);
  std::optional<std::string> scheme = urlPart(url.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = urlPart(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return refused(cut);
  std::string s = lower(*scheme);
  // curl hands back an IPv6 host in its brackets, which inet_pton does not accept: "[::1]" becomes
  // "::1".
  std::string bare = host->size() > 1 && host->front() == '[' ? host->substr(1, host->size() - 2) : *host;
  if (s == "https") return RelayTarget{cut, !(test_mode && IsLoopbackHost(bare)), std::nullopt};
  if (s == "http" && test_mode) return RelayTarget{cut, false, std::nullopt};
  return refused(cut);
}

RelayTarget TargetForPeerHost(std::string_view host) {
  std::string base = "https://" + std::string(host);
  std::string_view name = host, port;
  bool bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return refused(base);
    // For "[fe80::1]:443" the name is "fe80::1" and the rest ":443"; the port passes, but the
    // link-local literal is refused below.
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return refused(base);
      port = rest.substr(1);
      if (!validPort(port)) return refused(base);
    }
    in6_addr v6;
    if (!parseV6(name, v6) || v6Local(v6)) return refused(base);
    return RelayTarget{base, true, std::nullopt};
  }
  // An IPv6 literal without brackets fails here: "fe80::1" splits at its first colon and leaves
  // ":1", which is no port.
  if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (!validPort(port)) return refused(base);
  }
  if (!validName(name) || isLocalhostName(name)) return refused(base);
  in_addr v4;
  if (parseV4(name, v4) && v4Local(v4)) return refused(base);
  return RelayTarget{base, true, std::nullopt};
}

}  // namespace zelvo::store
