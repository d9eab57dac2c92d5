// The field GF(2^16) and Lagrange interpolation over it: the arithmetic under
// the erasure code that carries the post-quantum ratchet's objects in chunks.
//
// Elements are 16-bit values; addition is exclusive or; multiplication is the
// carry-less product reduced modulo x^16 + x^12 + x^3 + x + 1 (0x1100B).
// Everything here is a pure function of its arguments and safe for concurrent
// use. Nothing is constant time: the values are public ciphertext pieces.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zelvo::core::spqr {

namespace detail {

// Logarithms and powers of the generator x, made at compile time so no start-up
// order can observe them unfilled. exp has twice the group order of entries so
// a product needs no reduction of the summed logarithms.
struct GfTables {
  uint16_t log[1 << 16];
  uint16_t exp[2 * 65535];
};
extern const GfTables kGfTables;

}  // namespace detail

// The product a · b in GF(2^16).
inline uint16_t GfMul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  return detail::kGfTables.exp[detail::kGfTables.log[a] + detail::kGfTables.log[b]];
}

// The inverse of a, a^(2^16 − 2); the inverse of 0 comes out as 0.
uint16_t GfInv(uint16_t a);

// One received point of one lane: chunk index X, lane value Y.
struct Pt {
  uint16_t X = 0;
  uint16_t Y = 0;
  bool operator==(const Pt&) const = default;
};

// The polynomial of degree below n through n points, kept in Lagrange form:
// the points and the weights w_i = 1 / Π over j ≠ i of (x_i ⊕ x_j). A plain
// value; copies are independent.
class Interp {
 public:
  Interp() = default;

  // The value at x. At a node x_i it is y_i; with no points it is 0. O(n).
  uint16_t At(uint16_t x) const;

  size_t size() const { return xs_.size(); }

 private:
  friend Interp NewInterp(std::span<const Pt> points);

  std::vector<uint16_t> xs_;
  std::vector<uint16_t> ys_;
  std::vector<uint16_t> w_;
};

// The Lagrange basis of the nodes 0, 1, ..., n − 1 (the positions of one
// lane's symbols, so every lane of one length shares it). For any values
// y_j at those nodes, the polynomial through (j, y_j) takes at x the value
// Σ y_j · c_j with the coefficients c_j that Coefficients gives: one product
// per symbol and lane, once the coefficients of x are made for all lanes of
// that length. A plain value; copies are independent.
class Basis {
 public:
  Basis() = default;
  // O(n²).
  explicit Basis(size_t n);

  size_t size() const { return w_.size(); }

  // Writes c_0 .. c_{n−1} at x to `out`, which holds size() values. At a
  // node x = k, c_k is 1 and every other c_j is 0. O(n).
  void Coefficients(uint16_t x, std::span<uint16_t> out) const;

 private:
  std::vector<uint16_t> w_;  // w_j = 1 / Π over k ≠ j of (j ⊕ k)
};

// The interpolator through `points`, whose X must be distinct (a repeated X
// gives weights of 0 and a meaningless polynomial). O(n²).
Interp NewInterp(std::span<const Pt> points);

}  // namespace zelvo::core::spqr
