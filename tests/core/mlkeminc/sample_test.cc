#include "core/mlkeminc/sample.h"

#include <gtest/gtest.h>

#include "crypto/keccak.h"
#include "helpers.h"

namespace zelvo::core::mlkeminc {
namespace {

// SampleNTT read the plain way, three bytes at a time; also says how many
// bytes it took.
NttElement plainSampleNTT(ByteView rho, uint8_t j, uint8_t i, size_t& used) {
  crypto::Shake128 xof;
  xof.Absorb(rho);
  const uint8_t indices[2] = {j, i};
  xof.Absorb(indices);
  NttElement a;
  int n = 0;
  used = 0;
  while (n < kN) {
    uint8_t c[3];
    xof.Squeeze(c);
    used += 3;
    const int d1 = c[0] + 256 * (c[1] % 16);
    const int d2 = c[1] / 16 + 16 * c[2];
    if (d1 < kQ) a.c[n++] = static_cast<FieldElement>(d1);
    if (d2 < kQ && n < kN) a.c[n++] = static_cast<FieldElement>(d2);
  }
  return a;
}

// Three blocks of 168 bytes nearly always suffice; the rare seeds that need
// a fourth or fifth are where block-wise reading could go wrong.
TEST(SampleNTT, MatchesThePlainReadingAcrossBlockBoundaries) {
  test_support::ByteStream bytes(40);
  int beyondThreeBlocks = 0;
  for (int round = 0; round < 400; ++round) {
    const Bytes rho = bytes.Next(32);
    const auto j = static_cast<uint8_t>(round % 3), i = static_cast<uint8_t>(round / 3 % 3);
    size_t used = 0;
    const NttElement want = plainSampleNTT(rho, j, i, used);
    if (used > 3 * 168) ++beyondThreeBlocks;
    ASSERT_EQ(sampleNTT(std::span<const uint8_t, 32>(rho.data(), 32), j, i), want) << "round " << round;
  }
  EXPECT_GT(beyondThreeBlocks, 0) << "no seed exercised a fourth block";
}

TEST(SamplePolyCBD, MatchesThePlainBitSums) {
  test_support::ByteStream bytes(41);
  for (int round = 0; round < 20; ++round) {
    const Bytes s = bytes.Next(32);
    const auto b = static_cast<uint8_t>(round);
    crypto::Shake256 prf;
    prf.Absorb(s);
    prf.Absorb(ByteView(&b, 1));
    uint8_t out[128];
    prf.Squeeze(out);
    auto bit = [&](int k) { return (out[k / 8] >> (k % 8)) & 1; };
    RingElement want;
    for (int i = 0; i < kN; ++i) {
      const int x = bit(4 * i) + bit(4 * i + 1), y = bit(4 * i + 2) + bit(4 * i + 3);
      want.c[i] = static_cast<FieldElement>((x - y + kQ) % kQ);
    }
    EXPECT_EQ(samplePolyCBD(std::span<const uint8_t, 32>(s.data(), 32), b), want) << "round " << round;
  }
}

}  // namespace
}  // namespace zelvo::core::mlkeminc
