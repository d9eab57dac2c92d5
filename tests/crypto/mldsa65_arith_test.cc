// The arithmetic under ML-DSA-65, checked against slow transcriptions of the
// definitions: the transform against schoolbook multiplication at the
// coefficient bounds the lazy reductions rely on, the rounding steps over
// every residue, and the optimised samplers against byte-by-byte samplers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "crypto/keccak.h"
#include "crypto/mldsa65_poly.h"
#include "crypto/mldsa65_rounding.h"
#include "crypto/mldsa65_sample.h"

namespace zelvo::crypto::mldsa {
namespace {

int64_t Mod(int64_t x) {
  x %= kQ;
  return x < 0 ? x + kQ : x;
}

// a * b in Z_q[X]/(X^256 + 1), coefficients in [0, q).
Poly SchoolbookProduct(const Poly& a, const Poly& b) {
  int64_t acc[kN] = {};
  for (size_t i = 0; i < kN; ++i) {
    for (size_t j = 0; j < kN; ++j) {
      const int64_t p = Mod(a.c[i]) * Mod(b.c[j]) % kQ;
      if (i + j < kN) {
        acc[i + j] += p;
      } else {
        acc[i + j - kN] -= p;
      }
    }
  }
  Poly out;
  for (size_t k = 0; k < kN; ++k) out.c[k] = static_cast<int32_t>(Mod(acc[k]));
  return out;
}

void ExpectSameResidues(const Poly& got, const Poly& want) {
  for (size_t k = 0; k < kN; ++k) {
    ASSERT_EQ(Mod(got.c[k]), Mod(want.c[k])) << "coefficient " << k;
  }
}

Poly Filled(int32_t (*f)(size_t)) {
  Poly p;
  for (size_t i = 0; i < kN; ++i) p.c[i] = f(i);
  return p;
}

std::vector<std::pair<const char*, Poly>> Inputs() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> any(-(kQ - 1), kQ - 1);
  Poly random;
  for (int32_t& x : random.c) x = any(rng);
  return {
      {"random", random},
      {"all q-1", Filled([](size_t) { return kQ - 1; })},
      {"all -(q-1)", Filled([](size_t) { return -(kQ - 1); })},
      {"alternating extremes", Filled([](size_t i) { return i % 2 ? kQ - 1 : -(kQ - 1); })},
      {"challenge-like", Filled([](size_t i) { return i % 5 == 0 ? 1 : (i % 7 == 0 ? -1 : 0); })},
      {"x^255", Filled([](size_t i) { return i == 255 ? 1 : 0; })},
  };
}

TEST(MldsaNttTest, ProductMatchesSchoolbookAtTheBounds) {
  const auto inputs = Inputs();
  for (const auto& [a_name, a] : inputs) {
    for (const auto& [b_name, b] : inputs) {
      SCOPED_TRACE(std::string(a_name) + " times " + b_name);
      Poly a_hat = a, b_hat = b, product;
      Ntt(a_hat);
      Ntt(b_hat);
      MultiplyMontgomery(product, a_hat, b_hat);
      InverseNtt(product);
      for (int32_t x : product.c) ASSERT_LT(std::abs(x), kQ);
      ExpectSameResidues(product, SchoolbookProduct(a, b));
    }
  }
}

// The matrix-vector row product: five terms accumulated before a single
// reduction, with a matrix row in [0, q) (as sampled) and vectors straight
// out of the forward transform of extreme inputs.
TEST(MldsaNttTest, DotProductOfFiveTermsMatchesSchoolbook) {
  const auto inputs = Inputs();
  PolyVec<kL> row_plain, row, v, v_hat;
  for (size_t i = 0; i < kL; ++i) {
    row_plain[i] = inputs[(i + 2) % inputs.size()].second;
    row[i] = row_plain[i];
    Ntt(row[i]);
    for (int32_t& x : row[i].c) x = static_cast<int32_t>(Mod(x));
    v[i] = inputs[1 + i % 3].second;
  }
  v_hat = v;
  Ntt(v_hat);
  Poly want{};
  for (size_t i = 0; i < kL; ++i) {
    const Poly p = SchoolbookProduct(row_plain[i], v[i]);
    for (size_t k = 0; k < kN; ++k) want.c[k] = static_cast<int32_t>(Mod(int64_t{want.c[k]} + p.c[k]));
  }
  Poly got;
  DotMontgomery(got, row, v_hat);
  InverseNtt(got);
  ExpectSameResidues(got, want);
}

TEST(MldsaRoundingTest, Power2RoundSplitsEveryResidue) {
  for (int32_t r = 0; r < kQ; ++r) {
    int32_t r1, r0;
    Power2Round(r, r1, r0);
    ASSERT_EQ(r1 * (1 << kD) + r0, r) << r;
    ASSERT_GT(r0, -(1 << (kD - 1))) << r;
    ASSERT_LE(r0, 1 << (kD - 1)) << r;
  }
}

TEST(MldsaRoundingTest, DecomposeSplitsEveryResidue) {
  constexpr int32_t alpha = 2 * kGamma2;
  for (int32_t r = 0; r < kQ; ++r) {
    int32_t r1, r0;
    Decompose(r, r1, r0);
    if (r > 15 * alpha + kGamma2) {
      // r - r0 would be q - 1: the high part wraps to 0 and r0 = r - q.
      ASSERT_EQ(r1, 0) << r;
      ASSERT_EQ(r0, r - kQ) << r;
    } else {
      ASSERT_EQ(r1 * alpha + r0, r) << r;
      ASSERT_GT(r0, -kGamma2) << r;
      ASSERT_LE(r0, kGamma2) << r;
      ASSERT_GE(r1, 0) << r;
      ASSERT_LE(r1, 15) << r;
    }
  }
}

// The hint property the verifier relies on: for |z| <= gamma2, the hint of
// (z, r) moves HighBits(r) to HighBits(r + z).
TEST(MldsaRoundingTest, HintRecoversHighBitsOfTheSum) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> residue(0, kQ - 1), small(-kGamma2, kGamma2);
  const int32_t edges[] = {0, 1, kGamma2, kGamma2 + 1, 2 * kGamma2, 15 * 2 * kGamma2 + kGamma2,
                           15 * 2 * kGamma2 + kGamma2 + 1, kQ - 2, kQ - 1};
  auto check = [](int32_t r, int32_t z) {
    const int32_t sum = static_cast<int32_t>(Mod(int64_t{r} + z));
    const int32_t hint = HighBits(r) != HighBits(sum) ? 1 : 0;
    ASSERT_EQ(UseHint(hint, r), HighBits(sum)) << "r=" << r << " z=" << z;
  };
  for (int32_t r : edges) {
    for (int32_t z : {-kGamma2, -1, 0, 1, kGamma2}) check(r, z);
  }
  for (int i = 0; i < 200000; ++i) check(residue(rng), small(rng));
}

TEST(MldsaNormTest, BoundIsStrict) {
  constexpr int32_t bound = kGamma1 - kBeta;
  struct Case {
    int32_t value;
    bool below;
  };
  for (const Case& c : {Case{bound - 1, true}, Case{-(bound - 1), true}, Case{bound, false},
                        Case{-bound, false}, Case{kQ - 1, false}, Case{-(kQ - 1), false}}) {
    PolyVec<kL> v{};
    v[kL - 1].c[kN - 1] = c.value;  // the very last coefficient, so no early exit hides it
    EXPECT_EQ(NormBelow(v, bound), c.below) << c.value;
  }
}

// RejBoundedPoly as written in the standard: one byte at a time, two
// half-byte candidates each, stopping at 256 coefficients.
Poly PlainBoundedPoly(const uint8_t seed[66], size_t* bytes_used) {
  Shake256 xof;
  xof.Absorb(ByteView(seed, 66));
  Poly a;
  size_t j = 0;
  *bytes_used = 0;
  while (j < kN) {
    uint8_t z;
    xof.Squeeze(std::span<uint8_t>(&z, 1));
    ++*bytes_used;
    const int32_t z0 = z & 15, z1 = z >> 4;
    if (z0 < 9) a.c[j++] = 4 - z0;
    if (z1 < 9 && j < kN) a.c[j++] = 4 - z1;
  }
  return a;
}

TEST(MldsaSampleTest, ExpandSMatchesPlainSamplingIncludingARefill) {
  // With this rho' the first polynomial needs more than two SHAKE256 blocks
  // (272 bytes), which happens about once in 10^5 polynomials.
  std::array<uint8_t, 64> with_refill{0x5A, 0xDC};
  std::array<uint8_t, 64> ordinary{};
  ordinary.fill(0xA7);
  for (const auto& rho_prime : {with_refill, ordinary}) {
    PolyVec<kL> s1;
    PolyVec<kK> s2;
    ExpandS(s1, s2, rho_prime);
    uint8_t seed[66];
    std::memcpy(seed, rho_prime.data(), 64);
    size_t most_bytes = 0;
    for (size_t r = 0; r < kL + kK; ++r) {
      seed[64] = static_cast<uint8_t>(r);
      seed[65] = 0;
      size_t used;
      const Poly want = PlainBoundedPoly(seed, &used);
      most_bytes = std::max(most_bytes, used);
      const Poly& got = r < kL ? s1[r] : s2[r - kL];
      ASSERT_EQ(0, std::memcmp(got.c, want.c, sizeof want.c)) << "polynomial " << r;
    }
    if (rho_prime == with_refill) {
      EXPECT_GT(most_bytes, 2 * Shake256::kRate);
    }
  }
}

// SampleInBall as written in the standard, with plain swaps.
Poly PlainSampleInBall(std::span<const uint8_t, kCTildeBytes> c_tilde) {
  Shake256 xof;
  xof.Absorb(c_tilde);
  uint8_t s[8];
  xof.Squeeze(s);
  Poly c{};
  for (int i = kN - kTau; i < static_cast<int>(kN); ++i) {
    uint8_t j;
    do {
      xof.Squeeze(std::span<uint8_t>(&j, 1));
    } while (j > i);
    const int bit = i + kTau - static_cast<int>(kN);
    c.c[i] = c.c[j];
    c.c[j] = (s[bit / 8] >> (bit % 8)) & 1 ? -1 : 1;
  }
  return c;
}

TEST(MldsaSampleTest, SampleInBallMatchesPlainSampling) {
  std::mt19937 rng(3);
  for (int n = 0; n < 300; ++n) {
    std::array<uint8_t, kCTildeBytes> c_tilde;
    for (uint8_t& b : c_tilde) b = static_cast<uint8_t>(rng());
    Poly got;
    SampleInBall(got, c_tilde);
    const Poly want = PlainSampleInBall(c_tilde);
    ASSERT_EQ(0, std::memcmp(got.c, want.c, sizeof want.c)) << "sample " << n;
    int weight = 0;
    for (int32_t x : got.c) weight += x != 0;
    ASSERT_EQ(weight, kTau);
  }
}

}  // namespace
}  // namespace zelvo::crypto::mldsa
