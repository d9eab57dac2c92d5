/*
 * Turns a transfer code into text and back, and picks the addresses a code may carry. Parsing is
 * strict: each part is checked on its own, and the first fault ends it with an error and no
 * partial code. privateAddr serves both ParseTransferCode and LanAddrs, so an address that
 * LanAddrs offers is also one the parser accepts.
 */
#include "store/transfer_code.h"

#include <array>
#include <optional>

#include "base/encoding.h"
#include "core/errors.h"
#include "core/names.h"

namespace zelvo::store {
namespace {

constexpr size_t kMaxAddrs = 4;

// Keeps empty parts and returns at least one: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty part. Callers can therefore read parts[0] unchecked. The views point into the
// caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Strict dotted decimal: four numbers 0..255 without signs or leading zeros.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
  std::vector<std::string_view> parts = split(s, '.');
  if (parts.size() != 4) return std::nullopt;
  std::array<uint8_t, 4> ip{};
  for (size_t i = 0; i < 4; ++i) {
    std::string_view p = parts[i];
    // "0" passes, "00" and "01" do not. Three digits at most keep the value under 1,000, so it
    // cannot overflow before the range check.
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    int v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return std::nullopt;
    ip[i] = static_cast<uint8_t>(v);
  }
  return ip;
}

bool privateIPv4(const std::array<uint8_t, 4>& ip) {
  // The mask keeps the upper four bits of the second byte: 172.31 gives 16 and passes, 172.32
  // gives 32 and does not.
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

std::optional<std::string> privateAddr(std::string_view s) {
  std::optional<std::array<uint8_t, 4>> ip = parseIPv4(s);
  if (!ip || !privateIPv4(*ip)) return std::nullopt;
  std::string text;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) text.push_back('.');
    text += std::to_string((*ip)[i]);
  }
  return text;
}

std::optional<uint16_t> parsePort(std::string_view s) {
  // Five digits at most keep the sum within 99,999, so 65536 is refused by the range check below
  // and not by overflow.
  if (s.empty() || s.size() > 5 || s[0] == '0') return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1024 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

}  // namespace

// Checks nothing: the text parses again only if the fields keep the limits stated in the struct.
std::string TransferCode::String() const {
  std::string text = "ZLT2:";
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += addrs[i];
  }
  return text + ":" + std::to_string(port) + ":" + Base64Url(secret.view());
}

Result<TransferCode> ParseTransferCode(std::string_view text) {
  // Looked for before trimming, which could otherwise take a line break at the end away unnoticed.
  if (text.find_first_of("\r\n") != std::string_view::npos) return Fail(core::ErrTransferCode());
  std::vector<std::string_view> parts = split(core::TrimSpace(text), ':');
  // Comes before the count of parts, so an old code gets its own error whatever its shape.
  if (parts[0] == "ZLT1") return Fail(core::ErrTransferOld());
  if (parts.size() != 4 || parts[0] != "ZLT2") return Fail(core::ErrTransferCode());
  TransferCode code;
  // An empty list still yields one empty part, which privateAddr refuses, so a parsed code has at
  // least one address.
  std::vector<std::string_view> addrs = split(parts[1], ',');
  if (addrs.size() > kMaxAddrs) return Fail(core::ErrTransferCode());
  for (std::string_view a : addrs) {
    std::optional<std::string> addr = privateAddr(a);
    if (!addr) return Fail(core::ErrTransferCode());
    code.addrs.push_back(*addr);
  }
  std::optional<uint16_t> port = parsePort(parts[2]);
  if (!port) return Fail(core::ErrTransferCode());
  code.port = *port;
  Result<Bytes> secret = Unbase64Url(parts[3], Base64Mode::kStrict);
  if (!secret || secret->size() != kTransferSecretSize) return Fail(core::ErrTransferCode());
  code.secret = Secret(std::move(*secret));
  return code;
}

std::vector<std::string> LanAddrs(const std::vector<std::string>& interface_addrs) {
  std::vector<std::string> out;
  for (const std::string& entry : interface_addrs) {
    // Counts the addresses kept, so skipped entries use up no place.
    if (out.size() == kMaxAddrs) break;
    std::optional<std::string> addr = privateAddr(std::string_view(entry).substr(0, entry.find('/')));
    if (addr) out.push_back(*addr);
  }
  return out;
}

}  // namespace zelvo::store
