// Shared fixtures of the ML-KEM tests: reproducible bytes, byte sources and
// keys with chosen 12-bit values.
#pragma once

#include <algorithm>
#include <random>

#include "base/bytes.h"
#include "base/error.h"
#include "core/mlkeminc/incremental.h"

namespace zelvo::core::mlkeminc::test_support {

// Reproducible bytes, so that a failure can be run again.
class ByteStream {
 public:
  explicit ByteStream(uint64_t seed) : gen_(seed) {}
  Bytes Next(size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen_());
    return out;
  }

 private:
  std::mt19937_64 gen_;
};

// A source over fixed bytes that fails, like a drained source would, when
// asked for more than it holds.
inline RandomSource SourceOver(Bytes bytes, int* calls = nullptr) {
  return [bytes = std::move(bytes), pos = size_t{0}, calls](std::span<uint8_t> out) mutable -> Status {
    if (calls) ++*calls;
    if (out.size() > bytes.size() - pos) return Fail(Error::New("test source: out of bytes"));
    std::copy_n(bytes.begin() + pos, out.size(), out.begin());
    pos += out.size();
    return {};
  };
}

// Writes the 12-bit value v as coefficient `index` of polynomial `poly` of a
// key vector (or an encapsulation key, which starts with one).
inline void SetCoefficient(Bytes& key, int poly, int index, uint16_t v) {
  uint8_t* p = key.data() + 384 * poly + 3 * (index / 2);
  if (index % 2 == 0) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (v >> 8));
  } else {
    p[1] = static_cast<uint8_t>((p[1] & 0x0F) | ((v & 0x0F) << 4));
    p[2] = static_cast<uint8_t>(v >> 4);
  }
}

}  // namespace zelvo::core::mlkeminc::test_support
