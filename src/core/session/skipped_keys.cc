#include "core/session/skipped_keys.h"

#include <charconv>

#include "base/encoding.h"

namespace zelvo::core {
namespace {

Error badIndex(std::string_view text) {
  return Error::New("core: bad skipped-key index \"" + std::string(text) + "\"");
}

// A decimal number as written by to_string: digits only, no leading zero
// unless it is zero itself, within the type's range.
template <class Int>
std::optional<Int> canonicalDecimal(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  Int v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool lowerHex(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string SkipIndex::ToText() const { return Hex(dh) + "/" + std::to_string(n); }

Result<SkipIndex> SkipIndex::FromText(std::string_view text) {
  constexpr size_t kHexLen = 64;
  if (text.size() < kHexLen + 2 || text[kHexLen] != '/') return Fail(badIndex(text));
  std::string_view hex = text.substr(0, kHexLen);
  std::optional<uint32_t> n = canonicalDecimal<uint32_t>(text.substr(kHexLen + 1));
  Result<Bytes> dh = Unhex(hex);
  if (!n || !lowerHex(hex) || !dh) return Fail(badIndex(text));
  SkipIndex index;
  std::ranges::copy(*dh, index.dh.begin());
  index.n = *n;
  return index;
}

std::string PQSkipIndex::ToText() const { return std::to_string(epoch) + "/" + std::to_string(n); }

Result<PQSkipIndex> PQSkipIndex::FromText(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Fail(badIndex(text));
  std::optional<uint64_t> epoch = canonicalDecimal<uint64_t>(text.substr(0, slash));
  std::optional<uint32_t> n = canonicalDecimal<uint32_t>(text.substr(slash + 1));
  if (!epoch || !n) return Fail(badIndex(text));
  return PQSkipIndex{*epoch, *n};
}

}  // namespace zelvo::core
