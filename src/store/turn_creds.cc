#include "store/turn_creds.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/errors.h"

namespace zelvo::store {
namespace {

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Takes `prefix` off the front of `s`, ignoring case.
bool takePrefixNoCase(std::string_view& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  s.remove_prefix(prefix.size());
  return true;
}

// Takes the longest run of characters that `ok` accepts; false when empty.
template <typename Pred>
bool takeRun(std::string_view& s, Pred ok, std::string_view* run = nullptr) {
  size_t n = 0;
  while (n < s.size() && ok(s[n])) ++n;
  if (n == 0) return false;
  if (run != nullptr) *run = s.substr(0, n);
  s.remove_prefix(n);
  return true;
}

// A decimal number of 1 to `max_digits` digits and at most `max`.
bool isNumber(std::string_view s, size_t max_digits, unsigned long max) {
  if (s.empty() || s.size() > max_digits || !std::ranges::all_of(s, isDigit)) return false;
  return std::stoul(std::string(s)) <= max;
}

bool isV4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    const size_t dot = s.find('.');
    if ((dot == std::string_view::npos) != (part == 3)) return false;
    if (!isNumber(s.substr(0, dot), 3, 255)) return false;
    s.remove_prefix(dot == std::string_view::npos ? s.size() : dot + 1);
  }
  return true;
}

// The inside of a bracketed IPv6 address: hex digits and at least two
// colons, with dots only in an IPv4 tail after the last colon.
bool isV6(std::string_view s) {
  const size_t colons = static_cast<size_t>(std::ranges::count(s, ':'));
  if (colons < 2 || colons > 7) return false;
  const size_t last = s.rfind(':');
  const std::string_view tail = s.substr(last + 1);
  if (!std::ranges::all_of(s.substr(0, last), [](char c) { return isHex(c) || c == ':'; })) return false;
  if (tail.find('.') != std::string_view::npos) return isV4(tail);
  return std::ranges::all_of(tail, isHex);
}

bool takeHost(std::string_view& s) {
  // A host name starts with a letter or a digit; "-" or "~" alone names
  // no host.
  if (!s.starts_with('[')) return !s.empty() && isAlnum(s[0]) && takeRun(s, isUnreserved);
  s.remove_prefix(1);
  std::string_view inside;
  if (!takeRun(s, [](char c) { return isHex(c) || c == ':' || c == '.'; }, &inside)) return false;
  if (!isV6(inside) || !s.starts_with(']')) return false;
  s.remove_prefix(1);
  return true;
}

bool takePort(std::string_view& s) {
  std::string_view digits;
  if (!takeRun(s, isDigit, &digits)) return false;
  return isNumber(digits, 5, 65'535) && std::stoul(std::string(digits)) >= 1;
}

// The scheme's length ("turn" or "turns") of a well-formed address, else 0.
size_t schemeOf(std::string_view url) {
  std::string_view s = url;
  size_t scheme = 0;
  if (takePrefixNoCase(s, "turn:")) {
    scheme = 4;
  } else if (takePrefixNoCase(s, "turns:")) {
    scheme = 5;
  } else {
    return 0;
  }
  if (!takeHost(s)) return 0;
  if (s.starts_with(':')) {
    s.remove_prefix(1);
    if (!takePort(s)) return 0;
  }
  if (s.starts_with("?transport=")) {
    s.remove_prefix(11);
    if (!takePrefixNoCase(s, "udp") && !takePrefixNoCase(s, "tcp")) return 0;
  }
  return s.empty() ? scheme : 0;
}

}  // namespace

bool IsTurnURL(std::string_view url) { return schemeOf(url) != 0; }

Result<TurnCreds> TidyTurnCreds(TurnCreds creds) {
  const auto tooLong = [](const std::string& v) { return v.size() > kMaxTurnURL; };
  if (creds.Username.size() > kMaxTurnLogin || creds.Credential.size() > kMaxTurnLogin ||
      std::ranges::any_of(creds.URLs, tooLong)) {
    return Fail(Wrap("turn", core::ErrServerReply()));
  }
  creds.TTL = std::clamp<int64_t>(creds.TTL, 0, kMaxTurnTTL);
  // The browser refuses a TURN address without both.
  if (creds.Username.empty() || creds.Credential.empty()) creds.URLs.clear();
  std::vector<std::string> urls;
  for (std::string& u : creds.URLs) {
    if (urls.size() == kMaxTurnURLs) break;
    const size_t scheme = schemeOf(u);
    if (scheme == 0) continue;
    // One spelling of the scheme for every page that reads it.
    std::transform(u.begin(), u.begin() + static_cast<ptrdiff_t>(scheme), u.begin(),
                   [](char c) { return static_cast<char>(c | 0x20); });
    urls.push_back(std::move(u));
  }
  creds.URLs = std::move(urls);
  return creds;
}

}  // namespace zelvo::store
