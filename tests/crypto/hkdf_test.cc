/*
 * Checks HKDF with SHA-256: key material, salt and a text label go in, and the requested number of
 * bytes comes out as a Secret. Published vectors come first, followed by the properties callers
 * build on, namely the default salt, stable prefixes and separation by label. The last tests cover
 * the ends of the length range, where zero gives an empty result and anything above kMaxHkdfLength
 * ends the process.
 */
#include "crypto/hkdf.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace zelvo::crypto {
namespace {

std::string Label(ByteView b) { return AsString(b); }

// RFC 5869, the three SHA-256 cases (the info strings are bytes, carried in
// the label's string).
TEST(Hkdf, Rfc5869) {
  // Output is made in 32-byte blocks, so 42 bytes take two blocks with the second cut to 10, and
  // 82 take three with the last cut to 18.
  struct Case {
    std::string name;
    Bytes ikm, salt, info;
    size_t n;
    std::string okm;
  } cases[] = {
      {"1 basic", Bytes(22, 0x0b), H("000102030405060708090a0b0c"), H("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"2 long inputs",
       H("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
         "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
         "404142434445464748494a4b4c4d4e4f"),
       H("606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
         "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
         "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"),
       H("b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
         "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
       82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"3 empty salt and info", Bytes(22, 0x0b), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(HKDF(c.ikm, c.salt, Label(c.info), c.n)), c.okm) << c.name;
  }
}

TEST(Hkdf, EmptySaltIsTheZeroSalt) {
  Bytes ikm = ToBytes("input key material");
  // The salt is the HMAC key of the extract step, and HMAC pads short keys with zeros, so leaving
  // it out equals passing 32 zero bytes.
  EXPECT_EQ(Hex(HKDF(ikm, {}, "zelvo-seal-v1", 32)), Hex(HKDF(ikm, Bytes(32, 0), "zelvo-seal-v1", 32)));
  // A salt that is not zero must change the output; otherwise the line above would also pass if
  // the salt were ignored.
  EXPECT_NE(Hex(HKDF(ikm, {}, "zelvo-seal-v1", 32)), Hex(HKDF(ikm, Bytes(32, 1), "zelvo-seal-v1", 32)));
}

// A key and nonce come from one call of 44 bytes: they must be the start of
// the same stream a longer call gives, and the label must matter.
TEST(Hkdf, ShorterOutputIsAPrefixAndTheLabelSeparates) {
  Bytes ikm(32, 0x42);
  // 100 bytes span four blocks and 44 end 12 bytes into the second, so the prefix check crosses a
  // block boundary. It holds because the requested length is not an input to the derivation.
  Secret long_out = HKDF(ikm, {}, "zelvo-msg-v1", 100);
  Secret key_and_nonce = HKDF(ikm, {}, "zelvo-msg-v1", 44);
  ASSERT_EQ(key_and_nonce.size(), 44u);
  EXPECT_EQ(Hex(key_and_nonce), Hex(long_out.view().first(44)));
  EXPECT_NE(Hex(HKDF(ikm, {}, "zelvo-msg-v2", 44)), Hex(key_and_nonce));
}

// Values from an independent implementation of RFC 5869 (Python's hmac).
TEST(Hkdf, EdgeInputs) {
  EXPECT_EQ(Hex(HKDF({}, {}, "zelvo-test-v1", 32)),
            "10d1c1cf95f1e8bd51482b8efbb66f3c6f13920ed17a4979c30b3b934bf64155");
  EXPECT_EQ(Hex(HKDF(Concat(Bytes(32, 0xff), Bytes(32, 0x01)), Bytes(32, 0), "zelvo-x3dh-v1", 32)),
            "5676582c738a20983c5026e14b84d27f4b7e2d9514ce483e43ad6bc72e578b33");
  // Asking for nothing is allowed and gives an empty Secret.
  EXPECT_TRUE(HKDF(Bytes(32, 1), {}, "zelvo-test-v1", 0).empty());
  // 255 blocks of 32 bytes make 8160. The block number fed to HMAC is a single byte counting from
  // 1, so 255 is the last it can hold.
  EXPECT_EQ(HKDF(Bytes(32, 1), {}, "zelvo-test-v1", kMaxHkdfLength).size(), 8160u);
}

TEST(HkdfDeathTest, MoreThan255BlocksStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One byte more would need block 256. The pattern also requires the refused length, 8161, to
  // appear in the message.
  EXPECT_DEATH(HKDF(Bytes(32, 1), {}, "zelvo-test-v1", kMaxHkdfLength + 1), "HKDF: .*8161");
}

}  // namespace
}  // namespace zelvo::crypto
