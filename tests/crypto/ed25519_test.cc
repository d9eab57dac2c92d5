/*
 * Checks Ed25519 signing and verification, first on published vectors and then on altered input.
 * The vector table feeds two tests: one derives the key from the seed, signs and verifies, the
 * other damages a valid triple from the same table. Verification answers false for keys and
 * signatures of the wrong length, whereas building a key from a seed of the wrong length ends the
 * process.
 */
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace zelvo::crypto {
namespace {

// All fields but the name are hex, decoded with H() at the point of use; an empty message string
// stands for zero bytes.
struct Rfc8032Case {
  std::string name, seed, public_key, message, signature;
};

// RFC 8032 section 7.1: TEST 1, 2, 3 and SHA(abc).
const Rfc8032Case kRfc8032[] = {
    {"1 empty message", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"2 one byte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"3 two bytes", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032SignAndVerify) {
  for (const auto& c : kRfc8032) {
    SCOPED_TRACE(c.name);
    Ed25519PrivateKey key = Ed25519PrivateKey::FromSeed(H(c.seed));
    EXPECT_EQ(Hex(key.PublicKey()), c.public_key);
    EXPECT_EQ(Hex(key.Seed()), c.seed);
    Bytes message = H(c.message);
    EXPECT_EQ(Hex(key.Sign(message)), c.signature);
    EXPECT_TRUE(Ed25519Verify(H(c.public_key), message, H(c.signature)));
  }
}

// Each row changes one thing about a valid (key, message, signature).
TEST(Ed25519, VerifyRefusesEveryChange) {
  // The two-byte message (af82) is used because flip(msg, 1) below needs a second byte to change.
  const Rfc8032Case& c = kRfc8032[2];
  const Bytes pub = H(c.public_key), msg = H(c.message), sig = H(c.signature);
  // Takes its bytes by value, so pub, msg and sig stay intact for the other rows and for the final
  // check.
  auto flip = [](Bytes b, size_t i) {
    b[i] ^= 1;
    return b;
  };
  // S + L, the same signature in a non-canonical form, must not pass.
  Bytes s_plus_l = sig;
  // L, the order of the base point's group, written least significant byte first like the S half
  // of a signature.
  const Bytes l = H("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds L to S, which fills bytes 32 to 63, one byte at a time from the low end. The first step
  // is 0x18 + 0xed = 0x105, which stores 0x05 and carries 1. The top step is 0x0a + 0x10 = 0x1a,
  // so no carry is lost and the sum still fits in 32 bytes. Since L times the base point is the
  // identity, only a range check on S can tell the two signatures apart.
  for (size_t i = 0; i < 32; ++i) {
    unsigned sum = s_plus_l[32 + i] + l[i] + carry;
    s_plus_l[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  // R is bytes 0 to 31 of the signature and S is bytes 32 to 63, so index 0 damages R and index 40
  // damages S.
  struct Case {
    std::string name;
    Bytes pub, msg, sig;
  } cases[] = {
      {"message bit", pub, flip(msg, 1), sig},
      {"longer message", pub, Concat(msg, Bytes{0}), sig},
      {"R bit", pub, msg, flip(sig, 0)},
      {"S bit", pub, msg, flip(sig, 40)},
      {"S + L", pub, msg, s_plus_l},
      {"other key", H(kRfc8032[1].public_key), msg, sig},
      {"key bit", flip(pub, 5), msg, sig},
      {"31-byte key", Bytes(pub.begin(), pub.end() - 1), msg, sig},
      {"63-byte signature", pub, msg, Bytes(sig.begin(), sig.end() - 1)},
      {"empty signature", pub, msg, {}},
      {"zero signature", pub, msg, Bytes(64, 0)},
  };
  for (const auto& row : cases) {
    EXPECT_FALSE(Ed25519Verify(row.pub, row.msg, row.sig)) << row.name;
  }
  // Shows that the refusals above come from the changes and not from a verifier that refuses
  // everything.
  EXPECT_TRUE(Ed25519Verify(pub, msg, sig)) << "the unchanged triple";
}

TEST(Ed25519, FreshKeysSignDeterministically) {
  Ed25519PrivateKey key = NewEd25519();
  Bytes msg = ToBytes("hello");
  auto sig = key.Sign(msg);
  // Ed25519 derives its nonce from the key and message, with no fresh randomness, so signing again
  // must give identical bytes.
  EXPECT_EQ(sig, key.Sign(msg));
  EXPECT_TRUE(Ed25519Verify(key.PublicKey(), msg, sig));
  EXPECT_NE(NewEd25519().PublicKey(), key.PublicKey());
  Ed25519PrivateKey copy = key;
  EXPECT_EQ(copy.Sign(msg), sig);
}

TEST(Ed25519DeathTest, SeedOfWrongLengthStopsTheProcess) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Ed25519PrivateKey::FromSeed(Bytes(31, 1)), "ed25519: bad seed length: 31");
  // 64 bytes is the length of a seed followed by its public key, a common private key format that
  // is not accepted here either.
  EXPECT_DEATH(Ed25519PrivateKey::FromSeed(Bytes(64, 1)), "ed25519: bad seed length: 64");
}

}  // namespace
}  // namespace zelvo::crypto
