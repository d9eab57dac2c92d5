#include "core/mlkeminc/ring.h"

#include <cstddef>

namespace zelvo::core::mlkeminc {
namespace {

// Arithmetic modulo q. Inside the transforms coefficients are signed 16-bit
// values that may lie a few multiples of q away from 0..q-1; every function
// of the header brings them back before returning.

constexpr int32_t kR = 1 << 16;  // the Montgomery radix

constexpr uint32_t powMod(uint32_t base, uint32_t exp) {
  uint32_t r = 1;
  for (; exp > 0; --exp) r = r * base % kQ;
  return r;
}

// 17 is a primitive 256th root of unity modulo q.
constexpr uint32_t kZeta = 17;
static_assert(powMod(kZeta, 128) == kQ - 1);

constexpr uint32_t bitRev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// q⁻¹ modulo 2^16, by Newton's iteration (each step doubles the good bits).
constexpr uint32_t qInverse() {
  uint32_t x = kQ;  // correct to 3 bits, as q is odd
  for (int i = 0; i < 4; ++i) x = x * (2 - kQ * x);
  return x & 0xFFFF;
}
constexpr uint32_t kQinv = qInverse();
static_assert((kQ * kQinv & 0xFFFF) == 1);

// a·2^-16 modulo q, in (-q, q), for |a| < q·2^15.
constexpr int16_t montReduce(int32_t a) {
  auto t = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) * kQinv));
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * kQ) >> 16);
}

// a·b·2^-16 modulo q; with b = c·2^16 mod q this is a·c.
constexpr int16_t fqmul(int16_t a, int16_t b) { return montReduce(static_cast<int32_t>(a) * b); }

// A value congruent to a, in (-q, q): the quotient a/q rounded, times q, off a.
constexpr int16_t barrett(int16_t a) {
  constexpr int32_t v = ((1 << 26) + kQ / 2) / kQ;
  int32_t t = (v * a + (1 << 25)) >> 26;
  return static_cast<int16_t>(a - t * kQ);
}

// (-q, q) to 0..q-1 without a branch.
constexpr FieldElement normalize(int32_t a) { return static_cast<FieldElement>(a + ((a >> 31) & kQ)); }

// y modulo q for any 32-bit y: the estimated quotient is at most one short,
// which one conditional subtraction mends.
constexpr FieldElement reduce32(uint32_t y) {
  constexpr uint64_t v = (uint64_t{1} << 32) / kQ;
  auto r = static_cast<int32_t>(y - static_cast<uint32_t>((y * v) >> 32) * kQ) - kQ;
  return normalize(r);
}

constexpr bool barrettIsExactOnInt16() {
  for (int32_t a = -32768; a <= 32767; ++a) {
    int32_t r = barrett(static_cast<int16_t>(a));
    if (r <= -kQ || r >= kQ || (a - r) % kQ != 0) return false;
  }
  return true;
}
static_assert(barrettIsExactOnInt16());
constexpr bool reduce32IsExact() {
  for (uint64_t y = 0; y <= 0xFFFFFFFF; y += 65521) {
    if (reduce32(static_cast<uint32_t>(y)) != y % kQ) return false;
  }
  return reduce32(0xFFFFFFFF) == 0xFFFFFFFFu % kQ;
}
static_assert(reduce32IsExact());

constexpr int16_t centered(uint32_t x) {
  return static_cast<int16_t>(x > kQ / 2 ? static_cast<int32_t>(x) - kQ : static_cast<int32_t>(x));
}

// ζ^BitRev7(i) and ζ^(2·BitRev7(i)+1), each times 2^16 modulo q so that
// fqmul by them multiplies by the plain power.
struct Tables {
  int16_t zetas[128];
  int16_t gammas[128];
};

constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 128; ++i) {
    t.zetas[i] = centered(powMod(kZeta, bitRev7(i)) * kR % kQ);
    t.gammas[i] = centered(powMod(kZeta, 2 * bitRev7(i) + 1) * kR % kQ);
  }
  return t;
}
constexpr Tables kTables = makeTables();

// 128⁻¹ = 3303 modulo q, in the same Montgomery form.
constexpr int16_t kInverse128 = centered(3303u * kR % kQ);
static_assert(3303 * 128 % kQ == 1);

// ζ^BitRev7(1) = ζ^64 = 1729, a square root of -1.
static_assert(normalize(montReduce(kTables.zetas[1])) == 1729 && 1729 * 1729 % kQ == kQ - 1);

// The signed view of a polynomial's storage; int16_t and uint16_t may alias.
int16_t* signedView(std::array<FieldElement, kN>& c) { return reinterpret_cast<int16_t*>(c.data()); }

// Σ a[k] ∘ b[k] for K pairs, one reduction per coefficient.
template <size_t K>
NttElement basemulSum(const std::array<const NttElement*, K>& a, const std::array<const NttElement*, K>& b) {
  // Each pair adds a0·b0 (< q²) and a Montgomery product times γ (> -q²/2).
  constexpr int32_t kOffset = static_cast<int32_t>(K) * ((kQ + 1) / 2) * kQ;
  static_assert(static_cast<int64_t>(K) * (2LL * kQ * kQ) + kOffset < (int64_t{1} << 31));
  NttElement out;
  for (int i = 0; i < kN / 2; ++i) {
    const int32_t gamma = kTables.gammas[i];
    int32_t s0 = kOffset;
    int32_t s1 = 0;
    for (size_t k = 0; k < K; ++k) {
      const int32_t a0 = a[k]->c[2 * i], a1 = a[k]->c[2 * i + 1];
      const int32_t b0 = b[k]->c[2 * i], b1 = b[k]->c[2 * i + 1];
      s0 += a0 * b0 + montReduce(a1 * b1) * gamma;
      s1 += a0 * b1 + a1 * b0;
    }
    out.c[2 * i] = reduce32(static_cast<uint32_t>(s0));
    out.c[2 * i + 1] = reduce32(static_cast<uint32_t>(s1));
  }
  return out;
}

}  // namespace

NttElement ntt(const RingElement& f) {
  NttElement out{f.c};
  int16_t* a = signedView(out.c);
  // Each layer adds less than q to a coefficient's magnitude: after seven
  // layers |a| < 8q, still inside int16_t.
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int16_t zeta = kTables.zetas[k++];
      for (int j = start; j < start + len; ++j) {
        const int16_t t = fqmul(a[j + len], zeta);
        a[j + len] = static_cast<int16_t>(a[j] - t);
        a[j] = static_cast<int16_t>(a[j] + t);
      }
    }
  }
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(barrett(a[i]));
  return out;
}

RingElement inverseNTT(const NttElement& f) {
  RingElement out{f.c};
  int16_t* a = signedView(out.c);
  // Every value stays in (-q, q): sums are reduced at once, differences go
  // through a Montgomery product.
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int16_t zeta = kTables.zetas[k--];
      for (int j = start; j < start + len; ++j) {
        const int16_t t = a[j];
        a[j] = barrett(static_cast<int16_t>(t + a[j + len]));
        a[j + len] = fqmul(static_cast<int16_t>(a[j + len] - t), zeta);
      }
    }
  }
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(fqmul(a[i], kInverse128));
  return out;
}

NttElement nttMul(const NttElement& a, const NttElement& b) {
  return basemulSum<1>({&a}, {&b});
}

NttElement nttInnerProduct(const std::array<const NttElement*, kK>& a, const NttVector& b) {
  return basemulSum<kK>(a, {&b[0], &b[1], &b[2]});
}

RingElement polyAdd(const RingElement& a, const RingElement& b) {
  RingElement out;
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(a.c[i] + b.c[i] - kQ);
  return out;
}

NttElement polyAdd(const NttElement& a, const NttElement& b) {
  NttElement out;
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(a.c[i] + b.c[i] - kQ);
  return out;
}

RingElement polySub(const RingElement& a, const RingElement& b) {
  RingElement out;
  for (int i = 0; i < kN; ++i) out.c[i] = normalize(a.c[i] - b.c[i]);
  return out;
}

}  // namespace zelvo::core::mlkeminc
