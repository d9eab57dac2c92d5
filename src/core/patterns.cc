/*
 * Matches the protocol's fixed text forms with byte-wise ASCII predicates and length checks. The
 * yes-or-no checks test the whole text, while the invite search looks for a match anywhere in it.
 * Link addresses are split first, and each part then goes through the same host and code checks
 * that stand on their own here. Returned views point into the caller's text, which must outlive
 * them.
 */
#include "core/patterns.h"

namespace zelvo::core {
namespace {

bool hostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool b64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || digit(c) || c == '_' || c == '-';
}
bool lowerHex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }

// A non-empty host with optional port.
bool hostPort(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && hostChar(s[i])) ++i;
  // The 253 limit covers the host alone; the colon and port are not counted.
  if (i < 1 || i > 253) return false;
  if (i == s.size()) return true;
  if (s[i] != ':') return false;
  std::string_view port = s.substr(i + 1);
  // Only the number of digits is limited, not the port's value, so "a:99999" passes.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!digit(c)) return false;
  }
  return true;
}

// True for an empty text, so callers that need at least one character check the length themselves.
bool allOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

}  // namespace

bool HostOK(std::string_view host) { return host.empty() || hostPort(host); }

std::optional<std::string_view> FindShortInvite(std::string_view text) {
  // A prefix with nothing usable after it does not end the search: in "ZL3: ZL3:ab" the first hit
  // is passed over and "ZL3:ab" is returned.
  for (size_t at = text.find("ZL3:"); at != std::string_view::npos; at = text.find("ZL3:", at + 1)) {
    size_t end = at + 4;
    while (end < text.size() && b64Char(text[end])) ++end;
    if (end > at + 4) return text.substr(at, end - at);
  }
  return std::nullopt;
}

bool LinkCodeOK(std::string_view code) {
  // Six bytes are the five of the prefix plus one code character; testing the size first keeps
  // code[3] and code[4] in range.
  if (code.size() < 6 || !code.starts_with("ZLL") || (code[3] != '1' && code[3] != '2') || code[4] != ':') return false;
  return allOf(code.substr(5), b64Char);
}

std::optional<LinkAddress> ParseLinkAddress(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // Neither a host nor a code holds "/", so the first "/l#" splits them.
  size_t cut = rest.find("/l#");
  if (cut == std::string_view::npos) return std::nullopt;
  LinkAddress a{rest.substr(0, cut), rest.substr(cut + 3)};
  // hostPort is used instead of HostOK because an address must name its host, while HostOK accepts
  // an empty one.
  if (!hostPort(a.host) || !LinkCodeOK(a.code)) return std::nullopt;
  return a;
}

bool RecordNameOK(std::string_view name) {
  if (name.empty() || name.size() > 80 || name[0] == '-') return false;
  return allOf(name, [](char c) { return (c >= 'a' && c <= 'z') || digit(c) || c == '-'; });
}

bool ChatKeyOK(std::string_view key) {
  if (key == "self") return true;
  // 65 is the letter and 64 digits. Upper-case hex fails, so a key has only one accepted spelling.
  if (key.size() == 65 && key[0] == 'p') return allOf(key.substr(1), lowerHex);
  if (key.size() == 33 && key[0] == 'g') return allOf(key.substr(1), lowerHex);
  return false;
}

}  // namespace zelvo::core
