/*
 * Checks the ring arithmetic against slower or simpler ways to the same answer: a product through
 * the number-theoretic transform against a schoolbook product, and an inner product against a sum
 * of single products. One list of polynomial pairs, some random from fixed seeds and some with
 * extreme or single coefficients, feeds these tests. Separate tests cover wrap-around at q and the
 * refusal of encoded values of q or more.
 */
#include "core/mlkeminc/ring.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/mlkeminc/codec.h"
#include "helpers.h"

namespace zelvo::core::mlkeminc {
namespace {

// a·b in Z_q[X]/(X^256 + 1) the slow way.
RingElement schoolbookProduct(const RingElement& a, const RingElement& b) {
  // Each entry sums 256 products of at most 3328², about 2.8 · 10^9 in all. That is too much for a
  // signed 32-bit integer but leaves plenty of room in 64 bits, so nothing is reduced inside the
  // loop.
  int64_t acc[kN] = {};
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      const int64_t p = int64_t{a.c[i]} * b.c[j];
      if (i + j < kN) {
        acc[i + j] += p;
      } else {
        acc[i + j - kN] -= p;  // X^256 = −1
      }
    }
  }
  RingElement out;
  // The remainder of a negative sum is negative or zero, so q is added before reducing again: −1
  // stays −1, then becomes 3328.
  for (int i = 0; i < kN; ++i) out.c[i] = static_cast<FieldElement>(((acc[i] % kQ) + kQ) % kQ);
  return out;
}

RingElement filled(const std::function<FieldElement(int)>& coefficient) {
  RingElement f;
  for (int i = 0; i < kN; ++i) f.c[i] = coefficient(i);
  return f;
}

RingElement randomPoly(uint64_t seed) {
  std::mt19937_64 gen(seed);
  return filled([&](int) { return static_cast<FieldElement>(gen() % kQ); });
}

struct PolyPair {
  const char* name;
  RingElement a, b;
};

void PrintTo(const PolyPair& p, std::ostream* os) { *os << p.name; }

// The largest coefficients are where a lazy reduction would overflow.
std::vector<PolyPair> polyPairs() {
  // One must return the other factor unchanged. XTimesTopCoefficient is X · X^255 = X^256, so its
  // product is −1: 3328 at index 0 and zeros elsewhere.
  return {
      {"Random", randomPoly(1), randomPoly(2)},
      {"AllMaximal", filled([](int) { return kQ - 1; }), filled([](int) { return kQ - 1; })},
      {"MaximalTimesRandom", filled([](int) { return kQ - 1; }), randomPoly(3)},
      {"Alternating", filled([](int i) { return i % 2 ? kQ - 1 : 0; }), filled([](int i) { return i % 2 ? 0 : kQ - 1; })},
      {"One", filled([](int i) { return i == 0 ? 1 : 0; }), randomPoly(4)},
      {"XTimesTopCoefficient", filled([](int i) { return i == 1 ? 1 : 0; }), filled([](int i) { return i == 255 ? 1 : 0; })},
  };
}

class RingProduct : public ::testing::TestWithParam<PolyPair> {};

TEST_P(RingProduct, NttProductIsTheNegacyclicProduct) {
  const PolyPair& p = GetParam();
  EXPECT_EQ(inverseNTT(nttMul(ntt(p.a), ntt(p.b))), schoolbookProduct(p.a, p.b));
}

TEST_P(RingProduct, TransformRoundTripsAndStaysReduced) {
  const PolyPair& p = GetParam();
  const NttElement f = ntt(p.a);
  // Checked apart from the round trip, which could still succeed with coefficients that are right
  // modulo q but not reduced.
  for (FieldElement c : f.c) ASSERT_LT(c, kQ);
  EXPECT_EQ(inverseNTT(f), p.a);
}

TEST_P(RingProduct, InnerProductIsTheSumOfProducts) {
  const PolyPair& p = GetParam();
  const NttElement a = ntt(p.a), b = ntt(p.b);
  const NttElement c = ntt(randomPoly(5)), d = ntt(filled([](int) { return kQ - 1; }));
  const NttElement want = polyAdd(polyAdd(nttMul(a, b), nttMul(b, c)), nttMul(c, d));
  // Operands pair up by position, which makes the sum a·b + b·c + c·d.
  EXPECT_EQ(nttInnerProduct({&a, &b, &c}, NttVector{b, c, d}), want);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RingProduct, ::testing::ValuesIn(polyPairs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RingArithmetic, AddAndSubtractWrapAroundQ) {
  const RingElement top = filled([](int) { return kQ - 1; });
  const RingElement one = filled([](int) { return 1; });
  const RingElement zero;
  EXPECT_EQ(polyAdd(top, one), zero);
  EXPECT_EQ(polySub(zero, one), top);
  // In numbers: 3328 + 3328 = 6656 wraps to 3327, and 3327 − 3328 = −1 wraps back to 3328.
  EXPECT_EQ(polySub(polyAdd(top, top), top), top);
}

TEST(KeyEncoding, DecodingChecksEveryValueAgainstQ) {
  NttElement f;
  // Index 0 holds 3328, the largest legal value, and index 1 holds 3341 − 3329 = 12, so a swap of
  // neighbours would show.
  for (int i = 0; i < kN; ++i) f.c[i] = static_cast<FieldElement>((i * 13 + 3328) % kQ);
  std::array<uint8_t, kPolyBytes> bytes;
  polyByteEncode(f, bytes);
  NttElement back;
  ASSERT_TRUE(polyByteDecode(bytes, back));
  EXPECT_EQ(back, f);

  // These are both halves of the first and the last three-byte group.
  for (int index : {0, 1, 254, 255}) {
    for (uint16_t v : {uint16_t{3329}, uint16_t{4095}}) {
      Bytes bad(bytes.begin(), bytes.end());
      test_support::SetCoefficient(bad, 0, index, v);
      EXPECT_FALSE(polyByteDecode(std::span<const uint8_t, kPolyBytes>(bad.data(), kPolyBytes), back))
          << "value " << v << " at " << index;
    }
    Bytes edge(bytes.begin(), bytes.end());
    test_support::SetCoefficient(edge, 0, index, 3328);
    EXPECT_TRUE(polyByteDecode(std::span<const uint8_t, kPolyBytes>(edge.data(), kPolyBytes), back));
    EXPECT_EQ(back.c[index], 3328);
  }
}

}  // namespace
}  // namespace zelvo::core::mlkeminc
