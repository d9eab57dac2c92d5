/*
 * Follows a decapsulation key from its 64-byte seed to the shared secret. The header, key vector
 * and encapsulation key read from one key must agree with each other, and what the encapsulation
 * key produces must open to the sender's secret. Wrong lengths come back as errors, while an
 * altered ciphertext of the right length still opens, only to another secret. Keys come from
 * numbered byte streams and repeat in every run, but Encapsulate draws its own randomness.
 */
#include "core/mlkeminc/decaps_key.h"

#include <gtest/gtest.h>

#include "core/mlkeminc/errors.h"
#include "crypto/keccak.h"
#include "helpers.h"

namespace zelvo::core::mlkeminc {
namespace {

using test_support::ByteStream;

TEST(NewDecapsKey, RefusesSeedsOfOtherLengths) {
  for (size_t n : {0, 32, 63, 65, 96}) {
    auto key = NewDecapsKey(Bytes(n, 7));
    ASSERT_FALSE(key) << n << " bytes";
    EXPECT_TRUE(key.error().Is(ErrSeedLength()));
  }
}

TEST(NewDecapsKey, IsDeterministicInTheSeed) {
  ByteStream bytes(1);
  const Bytes seed = bytes.Next(64);
  auto a = NewDecapsKey(seed), b = NewDecapsKey(seed);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Header(), b->Header());
  EXPECT_EQ(a->EKVector(), b->EKVector());

  Bytes otherZ = seed;
  otherZ[63] ^= 1;  // z only changes the rejection secret, not the public key
  auto c = NewDecapsKey(otherZ);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->EKVector(), a->EKVector());
  // Byte 0 lies in the first half of the seed, which determines the key pair, so a single flipped
  // bit must show in both the vector and the header.
  Bytes otherD = seed;
  otherD[0] ^= 1;
  auto d = NewDecapsKey(otherD);
  ASSERT_TRUE(d);
  EXPECT_NE(d->EKVector(), a->EKVector());
  EXPECT_NE(d->Header(), a->Header());
}

TEST(NewDecapsKey, PartsAgreeWithTheEncapsulationKey) {
  auto key = NewDecapsKey(ByteStream(2).Next(64));
  ASSERT_TRUE(key);
  const Bytes ek = key->EncapsulationKey().Bytes();
  ASSERT_EQ(ek.size(), kEncapsulationKeyBytes);
  const ByteView view(ek);
  EXPECT_EQ(key->EKVector(), ToBytes(view.first(kKeyVectorBytes)));
  const Bytes header = key->Header();
  EXPECT_EQ(ToBytes(ByteView(header).first(32)), ToBytes(view.last(32)));  // ρ
  const auto hash = crypto::Sha3_256(ek);
  EXPECT_EQ(ToBytes(ByteView(header).last(32)), ToBytes(hash));
  EXPECT_EQ(key->EncapsulationKey().Header(), header);
}

TEST(Decaps, OpensWhatEncapsulationMade) {
  ByteStream bytes(3);
  for (int i = 0; i < 8; ++i) {
    auto key = NewDecapsKey(bytes.Next(64));
    ASSERT_TRUE(key);
    const Encapsulation sent = key->EncapsulationKey().Encapsulate();
    ASSERT_EQ(sent.ciphertext.size(), kCiphertextBytes);
    ASSERT_EQ(sent.sharedSecret.size(), kSharedSecretBytes);
    auto got = key->Decaps(sent.ciphertext);
    ASSERT_TRUE(got);
    EXPECT_EQ(ToBytes(*got), ToBytes(sent.sharedSecret));
  }
}

TEST(Decaps, RefusesCiphertextsOfOtherLengths) {
  auto key = NewDecapsKey(ByteStream(4).Next(64));
  ASSERT_TRUE(key);
  // A full ciphertext has 1088 bytes, 960 in the first part and 128 in the second; 960 is
  // therefore a first part with nothing after it.
  for (size_t n : {0, 960, 1087, 1089}) {
    auto got = key->Decaps(Bytes(n));
    ASSERT_FALSE(got) << n << " bytes";
    EXPECT_TRUE(got.error().Is(ErrCiphertextLength()));
  }
}

// A changed ciphertext opens, without an error, to SHAKE256(z ‖ c), which
// the sender cannot know.
TEST(Decaps, RejectsAChangedCiphertextImplicitly) {
  const Bytes seed = ByteStream(5).Next(64);
  auto key = NewDecapsKey(seed);
  ASSERT_TRUE(key);
  const Encapsulation sent = key->EncapsulationKey().Encapsulate();
  // The positions cover both ends and both sides of the border between the two parts, so a
  // comparison that skipped a part or stopped a byte early would be noticed.
  for (size_t at : {size_t{0}, size_t{500}, kCt1Bytes - 1, kCt1Bytes, kCiphertextBytes - 1}) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
      Bytes changed = sent.ciphertext;
      changed[at] ^= flip;
      auto got = key->Decaps(changed);
      ASSERT_TRUE(got);
      crypto::Shake256 j;
      // z is the second half of the seed, so the test can work out the expected secret without
      // looking inside the key.
      j.Absorb(ByteView(seed).last(32));
      j.Absorb(changed);
      Bytes want(32);
      j.Squeeze(want);
      EXPECT_EQ(ToBytes(*got), want) << "byte " << at;
      EXPECT_NE(ToBytes(*got), ToBytes(sent.sharedSecret));
    }
  }
}

}  // namespace
}  // namespace zelvo::core::mlkeminc
