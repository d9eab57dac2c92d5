#include "crypto/mldsa65_poly.h"

namespace zelvo::crypto::mldsa {
namespace {

constexpr int64_t kMontgomeryR = (int64_t{1} << 32) % kQ;  // 2^32 mod q
constexpr int32_t kZeta = 1753;                             // a primitive 512th root of unity mod q

constexpr int64_t PowMod(int64_t base, uint32_t e) {
  int64_t r = 1;
  base %= kQ;
  while (e) {
    if (e & 1) r = r * base % kQ;
    base = base * base % kQ;
    e >>= 1;
  }
  return r;
}

constexpr uint32_t BitReverse8(uint32_t m) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((m >> i) & 1) << (7 - i);
  return r;
}

constexpr uint32_t Canonical(int64_t x) {
  x %= kQ;
  return static_cast<uint32_t>(x < 0 ? x + kQ : x);
}

// The transforms work on unsigned lanes: the product of two 32-bit unsigned
// values is a widening multiply that vector units have, where the signed one
// is not (in the base x86-64 instruction set), so the compiler can vectorise
// every layer with four or more butterflies in a block.
//
// A constant factor in Montgomery form: Times(a) = a * v * 2^-32 mod q, in
// [0, 2q), for any a < 2^32, where v = value * 2^32 mod q is in [0, q).
// Keeping -v q^-1 mod 2^32 beside it saves a multiplication per use.
struct Multiplier {
  uint32_t value = 0;
  uint32_t value_neg_qinv = 0;

  static constexpr Multiplier Of(int64_t factor) {
    Multiplier m;
    m.value = Canonical(Canonical(factor) * kMontgomeryR);
    m.value_neg_qinv = 0u - m.value * kQInv;
    return m;
  }

  uint32_t Times(uint32_t a) const {
    // a v + m q is divisible by 2^32 and below 2^33 q.
    const uint32_t m = a * value_neg_qinv;
    return static_cast<uint32_t>((static_cast<uint64_t>(a) * value + static_cast<uint64_t>(m) * kQ) >> 32);
  }
};

// The twiddles zeta^brv8(m), and their negations for the inverse.
constexpr std::array<Multiplier, kN> kForward = [] {
  std::array<Multiplier, kN> t{};
  for (uint32_t m = 0; m < kN; ++m) t[m] = Multiplier::Of(PowMod(kZeta, BitReverse8(m)));
  return t;
}();
constexpr std::array<Multiplier, kN> kInverse = [] {
  std::array<Multiplier, kN> t{};
  for (uint32_t m = 0; m < kN; ++m) t[m] = Multiplier::Of(-PowMod(kZeta, BitReverse8(m)));
  return t;
}();
static_assert(PowMod(kZeta, 256) == kQ - 1, "zeta must have order 512");

// The last inverse layer also divides by 256 and multiplies by 2^32, which
// cancels the 2^-32 of the Montgomery products the inverse is applied to.
constexpr int64_t kInverseScale = PowMod(256, kQ - 2) * kMontgomeryR % kQ;
constexpr Multiplier kScale = Multiplier::Of(kInverseScale);
constexpr Multiplier kLastTwiddleScaled = Multiplier::Of(-PowMod(kZeta, BitReverse8(1)) * kInverseScale % kQ);

// a mod q up to a small multiple: 2^23 = 2^13 - 1 (mod q), so the result is
// below 2^23 + 511 (2^13 - 1) < 2q for any a.
inline uint32_t PartialReduce(uint32_t a) { return (a & ((1u << 23) - 1)) + (a >> 23) * ((1u << 13) - 1); }

// One forward layer: 256 / (2 len) blocks; each lane grows by less than 2q.
// len is a constant so that each layer's loops are laid out
// for its size.
template <size_t len>
void ForwardLayer(uint32_t* a) {
  constexpr size_t first = kN / (2 * len);  // index of this layer's first twiddle
  for (size_t block = 0; block < kN / (2 * len); ++block) {
    const Multiplier zeta = kForward[first + block];
    uint32_t* lo = a + block * 2 * len;
    uint32_t* hi = lo + len;
    for (size_t j = 0; j < len; ++j) {
      const uint32_t t = zeta.Times(hi[j]);  // [0, 2q)
      hi[j] = lo[j] + 2 * kQ - t;
      lo[j] = lo[j] + t;
    }
  }
}

// One inverse layer on lanes below `bound` (a multiple of q): sums come out
// below 2 bound, differences (made non-negative by adding bound) below 2q.
template <size_t len, uint32_t bound>
void InverseLayer(uint32_t* a) {
  // Twiddles run backwards from 255; this layer's blocks use the indices
  // just below those of the layers before it.
  constexpr size_t last = kN / len - 1;
  for (size_t block = 0; block < kN / (2 * len); ++block) {
    const Multiplier zeta = kInverse[last - block];
    uint32_t* lo = a + block * 2 * len;
    uint32_t* hi = lo + len;
    for (size_t j = 0; j < len; ++j) {
      const uint32_t t = lo[j];
      lo[j] = t + hi[j];
      hi[j] = zeta.Times(t + bound - hi[j]);
    }
  }
}

constexpr uint32_t kQu = kQ;

}  // namespace

void Ntt(Poly& p) {
  // Unsigned view of the same coefficients; the lanes stay below 2^31.
  uint32_t* a = reinterpret_cast<uint32_t*>(p.c);
  for (size_t j = 0; j < kN; ++j) a[j] += kQu;  // [0, 2q)
  ForwardLayer<128>(a);
  ForwardLayer<64>(a);
  ForwardLayer<32>(a);
  ForwardLayer<16>(a);
  ForwardLayer<8>(a);
  ForwardLayer<4>(a);
  ForwardLayer<2>(a);
  ForwardLayer<1>(a);
  // Eight layers add at most 16q: [0, 18q) shifted to [-9q, 9q).
  for (size_t j = 0; j < kN; ++j) p.c[j] -= kNttBound;
}

void InverseNtt(Poly& p) {
  uint32_t* a = reinterpret_cast<uint32_t*>(p.c);
  for (size_t j = 0; j < kN; ++j) a[j] += kQu;  // [0, 2q)
  InverseLayer<1, 2 * kQu>(a);
  InverseLayer<2, 4 * kQu>(a);
  InverseLayer<4, 8 * kQu>(a);
  InverseLayer<8, 16 * kQu>(a);
  for (size_t j = 0; j < kN; ++j) a[j] = PartialReduce(a[j]);  // below 32q in, 2q out
  InverseLayer<16, 2 * kQu>(a);
  InverseLayer<32, 4 * kQu>(a);
  InverseLayer<64, 8 * kQu>(a);
  // The last layer (one block, twiddle index 1) with the scaling folded in;
  // lanes below 16q in, [0, q) out.
  constexpr size_t half = kN / 2;
  for (size_t j = 0; j < half; ++j) {
    const uint32_t t = a[j];
    const uint32_t u = a[j + half];
    a[j] = kScale.Times(t + u);
    a[j + half] = kLastTwiddleScaled.Times(t + 16 * kQu - u);
  }
  for (size_t j = 0; j < kN; ++j) p.c[j] = SubtractQIfAbove(a[j]);
}

void MultiplyMontgomery(Poly& out, const Poly& a, const Poly& b) {
  // (a + 9q)(b + 9q) = a b (mod q), below 324 q^2 < 2^32 q.
  for (size_t j = 0; j < kN; ++j) {
    const uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(a.c[j] + kNttBound)) *
                             static_cast<uint32_t>(b.c[j] + kNttBound);
    out.c[j] = SubtractQIfAbove(MontgomeryReduce(product));
  }
}

}  // namespace zelvo::crypto::mldsa
