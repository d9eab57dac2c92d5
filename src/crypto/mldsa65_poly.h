// Polynomial arithmetic of ML-DSA-65 in Z_q[X]/(X^256 + 1): Montgomery
// reductions and the number-theoretic transform. Internal to the ML-DSA-65
// implementation.
//
// Coefficients are signed 32-bit values that stand for their residue mod q;
// most functions accept and return unreduced representatives within the bounds
// their comments give, so that reductions happen only where a later step
// would overflow. The transforms and products shift their inputs by a
// multiple of q and compute on unsigned lanes, whose widening multiply the
// compiler can vectorise. Every function here runs in time independent of
// the coefficient values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/mldsa65_params.h"

namespace zelvo::crypto::mldsa {

struct alignas(32) Poly {
  int32_t c[kN];
};

template <size_t n>
using PolyVec = std::array<Poly, n>;

// A k-by-l matrix, row by row.
using Matrix = std::array<PolyVec<kL>, kK>;

// q^-1 mod 2^32, found by Newton's iteration (each step doubles the correct bits).
inline constexpr uint32_t kQInv = [] {
  uint32_t x = kQ;
  for (int i = 0; i < 5; ++i) x *= 2 - static_cast<uint32_t>(kQ) * x;
  return x;
}();
static_assert(static_cast<uint32_t>(kQ) * kQInv == 1);

// For a < 2^32 q: a * 2^-32 mod q, in [0, 2q). a + m q is divisible by 2^32
// and below 2^33 q, so nothing overflows.
inline uint32_t MontgomeryReduce(uint64_t a) {
  const uint32_t m = static_cast<uint32_t>(a) * (0u - kQInv);
  return static_cast<uint32_t>((a + static_cast<uint64_t>(m) * kQ) >> 32);
}

// For 0 <= a < 2q: a mod q.
inline int32_t SubtractQIfAbove(uint32_t a) {
  const int32_t x = static_cast<int32_t>(a) - kQ;
  return x + ((x >> 31) & kQ);
}

// For -2q < a < 2q: a mod q in [0, q).
inline int32_t Freeze(int32_t a) {
  a += (a >> 31) & kQ;
  a -= kQ;
  a += (a >> 31) & kQ;
  return a;
}

// For -q < a < q: the representative of a in [-(q-1)/2, (q-1)/2].
inline int32_t Center(int32_t a) {
  a += (a >> 31) & kQ;
  a -= ((kQ / 2 - a) >> 31) & kQ;
  return a;
}

// The bound on outputs of Ntt: eight layers each add less than 2q.
inline constexpr int32_t kNttBound = 9 * kQ;

// In-place forward transform. Input |c| < q; output in [-kNttBound,
// kNttBound), in the transform's bit-reversed order.
void Ntt(Poly& a);

// In-place inverse transform, multiplied by 2^32 so that it cancels the 2^-32
// of a Montgomery product: applied to MultiplyMontgomery(NTT(a), NTT(b)) it
// gives a*b. Input |c| < q; output in [0, q).
void InverseNtt(Poly& a);

// out = a o b * 2^-32 mod q, coefficient by coefficient, in [0, q). Requires
// both inputs within the Ntt output bound.
void MultiplyMontgomery(Poly& out, const Poly& a, const Poly& b);

// out = sum_i a[i] o b[i] * 2^-32 mod q, in [0, q): a row of the matrix
// (coefficients in [0, q)) times a vector of Ntt outputs. The products are
// taken on unsigned lanes, with kNttBound added to b (a multiple of q), and
// summed before one reduction: n q 18q stays below 2^32 q.
template <size_t n>
void DotMontgomery(Poly& out, const PolyVec<n>& a, const PolyVec<n>& b) {
  static_assert(n * 18 < (uint64_t{1} << 32) / kQ);
  uint64_t sum[kN] = {};
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < kN; ++j) {
      sum[j] += static_cast<uint64_t>(static_cast<uint32_t>(a[i].c[j])) *
                static_cast<uint32_t>(b[i].c[j] + kNttBound);
    }
  }
  for (size_t j = 0; j < kN; ++j) out.c[j] = SubtractQIfAbove(MontgomeryReduce(sum[j]));
}

inline void Add(Poly& a, const Poly& b) {
  for (size_t j = 0; j < kN; ++j) a.c[j] += b.c[j];
}

inline void Subtract(Poly& a, const Poly& b) {
  for (size_t j = 0; j < kN; ++j) a.c[j] -= b.c[j];
}

inline void Freeze(Poly& a) {
  for (int32_t& x : a.c) x = Freeze(x);
}

inline void Center(Poly& a) {
  for (int32_t& x : a.c) x = Center(x);
}

template <size_t n>
void Ntt(PolyVec<n>& v) {
  for (Poly& p : v) Ntt(p);
}

// Whether every coefficient satisfies |c| < bound, for |c| < 2^31 - bound.
// Examines all coefficients whatever they hold, so that a secret vector's
// norm check leaks only its answer.
inline bool NormBelow(std::span<const Poly> v, int32_t bound) {
  uint32_t over = 0;
  for (const Poly& p : v) {
    for (int32_t x : p.c) {
      const int32_t magnitude = x - ((x >> 31) & (2 * x));  // |x| without a branch
      over |= static_cast<uint32_t>(bound - 1 - magnitude);  // top bit set when |x| >= bound
    }
  }
  return (over >> 31) == 0;
}

}  // namespace zelvo::crypto::mldsa
