/*
 * Splits a request target at its first "?" and finds a query parameter by walking the pairs
 * between "&" signs. Splitting comes before decoding, so an escaped "%26" or "%3D" is part of a
 * name or value, not a separator.
 */
#include "callhub/api.h"

namespace zelvo::callhub {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // An escape needs two hex digits after the "%": "%41" gives 4 * 16 + 1 = 65, "A", while a
      // final "%4" is copied unchanged.
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string_view Request::Path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::optional<std::string> Request::Query(std::string_view name) const {
  std::string_view t = target;
  const size_t q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = t.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (unescape(pair.substr(0, eq)) != name) continue;
    // A name without "=" gives an empty string, which callers can tell from an absent parameter.
    return eq == std::string_view::npos ? std::string() : unescape(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace zelvo::callhub
