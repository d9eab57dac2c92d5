/*
 * Checks SHA-256 and HMAC-SHA256 on published answers, then checks that their different forms
 * agree. Hashing in one call, over a list of parts or through a hasher fed in pieces must give the
 * same digest. Likewise a keyed HMAC object must match the one-shot function for the same key and
 * message. Both the hasher and the keyed object are reused, so the tests also look for state left
 * over from an earlier message.
 */
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "test_util.h"

namespace zelvo::crypto {
namespace {

TEST(Sha256, KnownAnswers) {
  // The 56-byte message takes two blocks because padding adds at least a marker byte and an 8-byte
  // length: 56 + 1 + 8 = 65, one more than the 64-byte block.
  struct Case {
    std::string name;
    std::string message;
    std::string digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Sha256(AsBytes(c.message))), c.digest) << c.name;
  }
}

TEST(Sha256, PartsHashLikeTheirConcatenation) {
  Bytes label = ToBytes("zelvo-id-v1");
  Bytes key(32, 0x5a);
  // Parts are joined with no separator or length, so moving a boundary between them does not
  // change the digest. A caller that needs the boundaries to count must encode them itself.
  EXPECT_EQ(Sha256({label, key}), Sha256(Concat(label, key)));
  EXPECT_EQ(Sha256({ByteView(), label, ByteView()}), Sha256(label));
  // The list type is spelled out because a bare {} could also mean an empty ByteView.
  EXPECT_EQ(Sha256(std::initializer_list<ByteView>{}), Sha256(ByteView()));
}

// Piece by piece, and afresh after each Finish.
TEST(Sha256, HasherStartsAfreshAfterFinish) {
  Bytes data = ToBytes("abcdefghijklmnopqrstuvwxyz0123456789");
  Sha256Hasher hasher;
  // The 36 bytes go in as seven pieces of 5 and a last one of 1; the min keeps that last subspan
  // inside the data.
  for (size_t i = 0; i < data.size(); i += 5) hasher.Update(ByteView(data).subspan(i, std::min<size_t>(5, data.size() - i)));
  EXPECT_EQ(hasher.Finish(), Sha256(data));
  // With no Update since the last Finish, the result is the digest of the empty message, not the
  // previous digest again.
  EXPECT_EQ(hasher.Finish(), Sha256(ByteView()));
  hasher.Update(ToBytes("abc"));
  EXPECT_EQ(Hex(hasher.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 4231, all seven cases (case 5 compares the 128-bit truncation).
TEST(HmacSha256, Rfc4231) {
  struct Case {
    std::string name;
    Bytes key;
    Bytes data;
    std::string mac;
  } cases[] = {
      {"1", Bytes(20, 0x0b), ToBytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2 short key", ToBytes("Jefe"), ToBytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", H("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5 truncated", Bytes(20, 0x0c), ToBytes("Test With Truncation"),
       "a3b6167473100ee06e0c796c2955552b"},
      {"6 key longer than a block", Bytes(131, 0xaa),
       ToBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7 long key and data", Bytes(131, 0xaa),
       ToBytes("This is a test using a larger than block-size key and a larger than "
               "block-size data. The key needs to be hashed before being used by the "
               "HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    Secret mac = hmacSHA256(c.key, c.data);
    ASSERT_EQ(mac.size(), 32u) << c.name;
    // The expected hex sets how much is compared: 32 digits in case 5 give 16 bytes, 64 digits
    // elsewhere give all 32. The size check above keeps first() in range.
    EXPECT_EQ(Hex(mac.view().first(c.mac.size() / 2)), c.mac) << c.name;
  }
}

// Keyed objects used for several messages, two keys interleaved (one
// short, one longer than a block) and messages given in parts: each MAC
// must be the one-shot MAC under its own key, whatever was macced before.
TEST(HmacSha256, KeyObjectsServeManyMessages) {
  // HMAC pads the 4-byte key with zeros to the 64-byte block, but replaces the 131-byte key by its
  // hash first, so both ways of preparing a key are covered.
  const Bytes short_key = ToBytes("Jefe"), long_key(131, 0xaa);
  const HmacSha256Key short_keyed(short_key), long_keyed(long_key);
  const Bytes messages[] = {ToBytes("what do ya want for nothing?"), {}, Bytes(200, 0x5a), {0x01}};
  // The second round repeats the messages once both objects have already been used on all of them.
  for (int round = 0; round < 2; ++round) {
    for (const Bytes& m : messages) {
      std::array<uint8_t, 32> a, b, parts;
      short_keyed.Mac({m}, a);
      long_keyed.Mac({m}, b);
      EXPECT_EQ(Hex(a), Hex(hmacSHA256(short_key, m))) << m.size();
      EXPECT_EQ(Hex(b), Hex(hmacSHA256(long_key, m))) << m.size();
      // For lengths 0 and 1 half is 0, so the first part is empty as well as the middle one; empty
      // parts must not affect the MAC.
      const size_t half = m.size() / 2;
      short_keyed.Mac({ByteView(m).first(half), {}, ByteView(m).subspan(half)}, parts);
      EXPECT_EQ(Hex(parts), Hex(a)) << m.size();
    }
  }
  std::array<uint8_t, 32> rfc;
  // The temporaries live until the end of this statement, so the views of them hold for the whole
  // call.
  short_keyed.Mac({ToBytes("what do ya"), ToBytes(" want for nothing?")}, rfc);
  EXPECT_EQ(Hex(rfc), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// An empty key is the all-zero block key of the definition.
TEST(HmacSha256, EmptyKeyEqualsZeroKey) {
  Bytes data = ToBytes("data");
  // Any key shorter than the 64-byte block is padded with zeros, so no bytes and 32 zero bytes
  // become the same block.
  EXPECT_EQ(Hex(hmacSHA256({}, data)), Hex(hmacSHA256(Bytes(32, 0), data)));
  EXPECT_EQ(Hex(hmacSHA256({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
}  // namespace zelvo::crypto
