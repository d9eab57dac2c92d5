#include "core/spqr/gf16.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace zelvo::core::spqr {
namespace {

// The field's product written out as defined, independent of the tables:
// carry-less multiply, then clear bits 31 down to 16 with the shifted modulus.
uint16_t referenceMul(uint16_t a, uint16_t b) {
  uint32_t p = 0;
  for (int i = 0; i < 16; ++i) {
    if ((b >> i) & 1) p ^= static_cast<uint32_t>(a) << i;
  }
  for (int bit = 31; bit >= 16; --bit) {
    if ((p >> bit) & 1) p ^= 0x1100Bu << (bit - 16);
  }
  return static_cast<uint16_t>(p);
}

// Horner's rule with the reference product: coefficients lowest first.
uint16_t evalPoly(const std::vector<uint16_t>& coeffs, uint16_t x) {
  uint16_t v = 0;
  for (size_t i = coeffs.size(); i-- > 0;) v = referenceMul(v, x) ^ coeffs[i];
  return v;
}

TEST(GfMul, IsTheCarryLessProductReducedByTheFieldPolynomial) {
  EXPECT_EQ(GfMul(0x8000, 2), 0x100B) << "x^16 = x^12 + x^3 + x + 1";
  std::mt19937 rng(16);
  std::vector<uint16_t> bs = {0, 1, 2, 3, 0x8000, 0xFFFF, 0x100B};
  for (int i = 0; i < 6; ++i) bs.push_back(static_cast<uint16_t>(rng()));
  for (uint16_t b : bs) {
    for (uint32_t a = 0; a < 65536; ++a) {
      ASSERT_EQ(GfMul(static_cast<uint16_t>(a), b), referenceMul(static_cast<uint16_t>(a), b)) << a << " · " << b;
    }
  }
}

TEST(GfInv, InvertsEveryNonzeroElementAndMapsZeroToZero) {
  EXPECT_EQ(GfInv(0), 0);
  EXPECT_EQ(GfInv(1), 1);
  for (uint32_t a = 1; a < 65536; ++a) {
    ASSERT_EQ(referenceMul(static_cast<uint16_t>(a), GfInv(static_cast<uint16_t>(a))), 1) << a;
  }
}

TEST(Interp, ReproducesThePolynomialThroughItsPoints) {
  EXPECT_EQ(NewInterp({}).At(7), 0) << "no points";
  std::mt19937 rng(2121);
  // 100 points is more than the evaluator keeps on its stack.
  for (size_t n : {1u, 2u, 6u, 36u, 100u}) {
    SCOPED_TRACE(n);
    std::vector<uint16_t> coeffs(n);
    for (uint16_t& c : coeffs) c = static_cast<uint16_t>(rng());
    std::set<uint16_t> xs;
    while (xs.size() < n) xs.insert(static_cast<uint16_t>(rng()));
    std::vector<Pt> pts;
    for (uint16_t x : xs) pts.push_back({x, evalPoly(coeffs, x)});
    std::shuffle(pts.begin(), pts.end(), rng);

    Interp ip = NewInterp(pts);
    for (const Pt& p : pts) EXPECT_EQ(ip.At(p.X), p.Y) << "at node " << p.X;
    for (int i = 0; i < 50; ++i) {
      auto x = static_cast<uint16_t>(rng());
      EXPECT_EQ(ip.At(x), evalPoly(coeffs, x)) << "at " << x;
    }
  }
}

// The basis of nodes 0 .. n−1 evaluates, for any values at the nodes, the
// polynomial through them: checked against polynomials evaluated directly,
// at the nodes and at redundancy indexes up to the top of the field.
TEST(Basis, WeighsTheValuesIntoThePolynomialThroughTheNodes) {
  std::mt19937 rng(3131);
  for (size_t n : {0u, 1u, 2u, 5u, 6u, 35u, 36u, 100u}) {
    SCOPED_TRACE(n);
    Basis basis(n);
    ASSERT_EQ(basis.size(), n);
    std::vector<uint16_t> coeffs(n), ys(n), c(n);
    for (uint16_t& v : coeffs) v = static_cast<uint16_t>(rng());
    for (size_t j = 0; j < n; ++j) ys[j] = evalPoly(coeffs, static_cast<uint16_t>(j));
    std::vector<uint16_t> xs = {0, static_cast<uint16_t>(n / 2), static_cast<uint16_t>(n), 500, 65535};
    for (int i = 0; i < 20; ++i) xs.push_back(static_cast<uint16_t>(rng()));
    for (uint16_t x : xs) {
      basis.Coefficients(x, c);
      uint16_t v = 0;
      for (size_t j = 0; j < n; ++j) v ^= referenceMul(ys[j], c[j]);
      EXPECT_EQ(v, n == 0 ? 0 : evalPoly(coeffs, x)) << "at " << x;
    }
  }
}

}  // namespace
}  // namespace zelvo::core::spqr
