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

constexpr int32_t Centered(int64_t x) {
  x %= kQ;
  if (x < 0) x += kQ;
  return static_cast<int32_t>(x > kQ / 2 ? x - kQ : x);
}

// zeta^brv8(m) in Montgomery form (times 2^32), centred so that every
// product with a coefficient below 9q stays far inside MontgomeryReduce's range.
constexpr std::array<int32_t, kN> kZetas = [] {
  std::array<int32_t, kN> z{};
  for (uint32_t m = 0; m < kN; ++m) z[m] = Centered(PowMod(kZeta, BitReverse8(m)) * kMontgomeryR);
  return z;
}();
static_assert(PowMod(kZeta, 256) == kQ - 1, "zeta must have order 512");

// 256^-1 * 2^64 mod q: the last step of InverseNtt both divides by 256 and
// multiplies by 2^32 (one factor 2^32 is taken by the reduction itself).
constexpr int32_t kInverseScale = Centered(PowMod(256, kQ - 2) * kMontgomeryR % kQ * kMontgomeryR);

// A constant multiplier with its Montgomery factor: Times(a) = a * value * 2^-32
// mod q, in (-q, q), for |a| < 2^31. Keeping value * q^-1 mod 2^32 beside the
// value takes one multiplication off the reduction's critical path.
struct Multiplier {
  int32_t value;
  int32_t value_qinv;

  constexpr Multiplier() : value(0), value_qinv(0) {}
  constexpr explicit Multiplier(int32_t v)
      : value(v), value_qinv(static_cast<int32_t>(static_cast<uint32_t>(v) * kQInv)) {}

  int32_t Times(int32_t a) const {
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(value_qinv));
    return static_cast<int32_t>((static_cast<int64_t>(a) * value - static_cast<int64_t>(t) * kQ) >> 32);
  }
};

constexpr std::array<Multiplier, kN> kForward = [] {
  std::array<Multiplier, kN> m{};
  for (size_t i = 0; i < kN; ++i) m[i] = Multiplier(kZetas[i]);
  return m;
}();

constexpr std::array<Multiplier, kN> kInverse = [] {
  std::array<Multiplier, kN> m{};
  for (size_t i = 0; i < kN; ++i) m[i] = Multiplier(-kZetas[i]);
  return m;
}();

constexpr Multiplier kScale(kInverseScale);
// The last inverse layer's twiddle (-zeta^brv8(1)) with the final scaling folded in.
constexpr Multiplier kLastTwiddleScaled(
    Centered(static_cast<int64_t>(Centered(-static_cast<int64_t>(kZetas[1]))) * kInverseScale % kQ *
             PowMod(kMontgomeryR, kQ - 2)));

// One forward layer: blocks of 2*len, the twiddles of this layer in order.
// len is a constant so that every layer's loops are laid out for its size.
template <size_t len>
void ForwardLayer(int32_t* a) {
  constexpr size_t first = kN / (2 * len);  // index of this layer's first twiddle
  for (size_t block = 0; block < kN / (2 * len); ++block) {
    const Multiplier zeta = kForward[first + block];
    int32_t* lo = a + block * 2 * len;
    int32_t* hi = lo + len;
    for (size_t j = 0; j < len; ++j) {
      const int32_t t = zeta.Times(hi[j]);
      hi[j] = lo[j] - t;
      lo[j] = lo[j] + t;
    }
  }
}

template <size_t len>
void InverseLayer(int32_t* a) {
  // Twiddles run backwards from 255; this layer's blocks use the indices
  // just below those of the layers before it.
  constexpr size_t last = kN / len - 1;
  for (size_t block = 0; block < kN / (2 * len); ++block) {
    const Multiplier zeta = kInverse[last - block];
    int32_t* lo = a + block * 2 * len;
    int32_t* hi = lo + len;
    for (size_t j = 0; j < len; ++j) {
      const int32_t t = lo[j];
      lo[j] = t + hi[j];
      hi[j] = zeta.Times(t - hi[j]);
    }
  }
}

}  // namespace

void Ntt(Poly& p) {
  int32_t* a = p.c;
  ForwardLayer<128>(a);
  ForwardLayer<64>(a);
  ForwardLayer<32>(a);
  ForwardLayer<16>(a);
  ForwardLayer<8>(a);
  ForwardLayer<4>(a);
  ForwardLayer<2>(a);
  ForwardLayer<1>(a);
}

void InverseNtt(Poly& p) {
  int32_t* a = p.c;
  InverseLayer<1>(a);
  InverseLayer<2>(a);
  InverseLayer<4>(a);
  InverseLayer<8>(a);
  InverseLayer<16>(a);
  InverseLayer<32>(a);
  InverseLayer<64>(a);
  // The last layer (one block, twiddle index 1) with the scaling folded in.
  for (size_t j = 0; j < kN / 2; ++j) {
    const int32_t t = a[j];
    const int32_t u = a[j + kN / 2];
    a[j] = kScale.Times(t + u);
    a[j + kN / 2] = kLastTwiddleScaled.Times(t - u);
  }
}

void MultiplyMontgomery(Poly& out, const Poly& a, const Poly& b) {
  for (size_t j = 0; j < kN; ++j) out.c[j] = MontgomeryReduce(static_cast<int64_t>(a.c[j]) * b.c[j]);
}

}  // namespace zelvo::crypto::mldsa
