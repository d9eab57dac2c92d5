// Polynomials of ML-KEM-768 over Z_q[X]/(X^256 + 1), q = 3329, and the
// number-theoretic transform between their two forms.
//
// Every coefficient these functions return is fully reduced into 0..q-1, and
// they run in time independent of the coefficients' values, because the
// polynomials of key generation, encryption and decryption are secret.
// Internal to the package; nothing here allocates.
#pragma once

#include <array>
#include <cstdint>

namespace zelvo::core::mlkeminc {

inline constexpr int kN = 256;
inline constexpr int kQ = 3329;
inline constexpr int kK = 3;  // vectors have three polynomials

// A value in 0..q-1.
using FieldElement = uint16_t;

// A polynomial in normal form.
struct RingElement {
  std::array<FieldElement, kN> c{};
  friend bool operator==(const RingElement&, const RingElement&) = default;
};

// A polynomial in NTT form. A separate type so that the two domains are never
// mixed by accident.
struct NttElement {
  std::array<FieldElement, kN> c{};
  friend bool operator==(const NttElement&, const NttElement&) = default;
};

using RingVector = std::array<RingElement, kK>;
using NttVector = std::array<NttElement, kK>;

NttElement ntt(const RingElement& f);
RingElement inverseNTT(const NttElement& f);

// The product of two polynomials in NTT form.
NttElement nttMul(const NttElement& a, const NttElement& b);

// Σ a[i] ∘ b[i] over the three entries, reduced once at the end. `a` holds
// pointers so that callers can pass a column of a row-major matrix.
NttElement nttInnerProduct(const std::array<const NttElement*, kK>& a, const NttVector& b);

RingElement polyAdd(const RingElement& a, const RingElement& b);
RingElement polySub(const RingElement& a, const RingElement& b);
NttElement polyAdd(const NttElement& a, const NttElement& b);

}  // namespace zelvo::core::mlkeminc
