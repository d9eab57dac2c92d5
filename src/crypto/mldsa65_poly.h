// Polynomial arithmetic of ML-DSA-65 in Z_q[X]/(X^256 + 1): Montgomery
// reductions and the number-theoretic transform. Internal to the ML-DSA-65
// implementation.
//
// Coefficients are signed 32-bit values that stand for their residue mod q;
// most functions accept and return unreduced representatives within the bounds
// their comments give, so that reductions happen only where a later step
// would overflow. Every function here runs in time independent of the
// coefficient values.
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

// For |a| < 2^31 q: a representative of a * 2^-32 mod q in (-q, q).
inline int32_t MontgomeryReduce(int64_t a) {
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a) * kQInv);
  return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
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

// In-place forward transform. Input |c| < q; output |c| < 9q, in the
// transform's bit-reversed order.
void Ntt(Poly& a);

// In-place inverse transform, multiplied by 2^32 so that it cancels the 2^-32
// of a Montgomery product: applied to MultiplyMontgomery(NTT(a), NTT(b)) it
// gives a*b. Input |c| < q (the lanes double on each of the eight layers and
// 256q still fits 31 bits); output |c| < q.
void InverseNtt(Poly& a);

// out = a o b * 2^-32, coefficient by coefficient. Requires |a_i b_i| < 2^31 q
// (any two outputs of Ntt); output |c| < q.
void MultiplyMontgomery(Poly& out, const Poly& a, const Poly& b);

// out = sum_i a[i] o b[i] * 2^-32, accumulated in 64 bits and reduced once.
// Requires the sum of |a_i b_i| below 2^31 q; output |c| < q. With a row of
// the matrix (coefficients in [0, q)) and outputs of Ntt, five terms reach at
// most 45 q^2.
template <size_t n>
void DotMontgomery(Poly& out, const PolyVec<n>& a, const PolyVec<n>& b) {
  for (size_t j = 0; j < kN; ++j) {
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<int64_t>(a[i].c[j]) * b[i].c[j];
    out.c[j] = MontgomeryReduce(sum);
  }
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
