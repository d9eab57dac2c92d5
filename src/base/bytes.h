// Byte strings: the owning buffer and the read-only view every API takes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Views the characters of a string as bytes; the view borrows the string.
inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Copies bytes into a string (for byte strings that are text, such as labels).
inline std::string AsString(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Views bytes as characters without a copy; the view borrows the bytes. For
// text that is only read, above all decrypted records, whose copy would
// outlive the caller's wiping of the bytes.
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline Bytes ToBytes(ByteView b) { return {b.begin(), b.end()}; }
inline Bytes ToBytes(std::string_view s) { return ToBytes(AsBytes(s)); }

// Appends a part to the end of out.
inline void Append(Bytes& out, ByteView part) { out.insert(out.end(), part.begin(), part.end()); }

// Appends every part in order: Concat(a, b, c) is a ‖ b ‖ c.
template <class... Parts>
Bytes Concat(const Parts&... parts) {
  Bytes out;
  out.reserve((std::size(parts) + ... + 0));
  (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
  return out;
}

// Appends an unsigned integer in big-endian order, the byte order of every
// binary format.
template <class Int>
void AppendBigEndian(Bytes& out, Int v) {
  for (int shift = (sizeof(Int) - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

template <class Int>
Int ReadBigEndian(ByteView b) {
  Int v = 0;
  for (size_t i = 0; i < sizeof(Int); ++i) v = static_cast<Int>((v << 8) | b[i]);
  return v;
}

}  // namespace zelvo
