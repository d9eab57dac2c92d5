/*
 * Cuts the scheme and at most one trailing slash off a relay base, then holds the rest to a strict
 * host[:port] form. Paths, queries and user information need no check of their own, because "/",
 * "?" and "@" are not among the characters allowed in a host or port.
 */
#include "base/media_address.h"

#include <charconv>

namespace zelvo {
namespace {

bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool validHost(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h) {
    if (!hostChar(c)) return false;
  }
  return h.front() != '.' && h.front() != '-' && h.back() != '.' && h.back() != '-';
}

bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5 || p.front() == '0') return false;
  unsigned v = 0;
  // Parsing stops at the first non-digit, so "80a" yields 80 with `end` short of the end and is
  // refused.
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  return ec == std::errc() && end == p.data() + p.size() && v >= 1 && v <= 65535;
}

}  // namespace

bool IsMediaAuthority(std::string_view authority) {
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return validHost(authority);
  return validHost(authority.substr(0, colon)) && validPort(authority.substr(colon + 1));
}

std::optional<MediaAddress> MediaAddressOf(std::string_view relay_base) {
  constexpr std::string_view kScheme = "https://";
  if (!relay_base.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = relay_base.substr(kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (!IsMediaAuthority(rest)) return std::nullopt;
  return MediaAddress{std::string(rest)};
}

}  // namespace zelvo
