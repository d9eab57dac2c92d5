/*
 * Tests AES-256-GCM sealing and opening through the free functions Seal and Open and through the
 * reusable Aead object. Known vectors fix the output bytes, and the other forms (one object for
 * several messages, in place, from pieces) are then compared with the plain copying form. The
 * sealed result is the ciphertext followed by a 16-byte tag. Damaged input to Open comes back as
 * the error ErrDecrypt, while a key of the wrong length, a wrong nonce length in Seal or a wrong
 * output size stops the process.
 */
#include "crypto/aead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/errors.h"
#include "crypto/random.h"
#include "test_util.h"

namespace zelvo::crypto {
namespace {

// The AES-256 cases (13 to 16) of McGrew and Viega's GCM test vectors.
TEST(Aead, GcmSpecificationVectors) {
  const Bytes k15 = H("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes iv15 = H("cafebabefacedbaddecaf888");
  const std::string p15 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  // This is the ciphertext without its tag. GCM encrypts with a key stream that depends only on
  // key and nonce, so case 16, with the first 120 hex digits (60 bytes) of the plaintext, has the
  // same first 60 ciphertext bytes; the shorter text and the associated data change only the tag.
  const std::string c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  struct Case {
    std::string name;
    Bytes key, nonce, plaintext, ad;
    std::string ciphertext_and_tag;
  } cases[] = {
      {"13 empty", Bytes(32, 0), Bytes(12, 0), {}, {}, "530f8afbc74536b9a963b4f1c4cb738b"},
      {"14 one zero block", Bytes(32, 0), Bytes(12, 0), Bytes(16, 0), {},
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"15 four blocks", k15, iv15, H(p15), {}, c15 + "b094dac5d93471bdec1a502270e3cc6c"},
      {"16 partial block and associated data", k15, iv15, H(p15.substr(0, 120)),
       H("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
       c15.substr(0, 120) + "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sealed = Seal(c.key, c.nonce, c.plaintext, c.ad);
    EXPECT_EQ(Hex(sealed), c.ciphertext_and_tag);
    EXPECT_EQ(sealed.size(), c.plaintext.size() + kAeadTagSize);
    auto opened = Open(c.key, c.nonce, sealed, c.ad);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, c.plaintext);
  }
}

TEST(Aead, EmptyPlaintextIsJustTheTag) {
  Bytes key(32, 7), nonce(12, 9);
  Bytes sealed = Seal(key, nonce, {}, ToBytes("ad"));
  EXPECT_EQ(sealed.size(), 16u);
  auto opened = Open(key, nonce, sealed, ToBytes("ad"));
  ASSERT_TRUE(opened.has_value());
  // An empty plaintext is a valid result, so callers must tell failure by the Result and not by an
  // empty buffer.
  EXPECT_TRUE(opened->empty());
}

// The situation every opener faces: a sealed message and an attacker who
// may change any bit of it.
class AeadTamper : public ::testing::Test {
 protected:
  void ExpectRefused(const Result<Bytes>& r, const std::string& what) {
    // The assertion leaves the helper on an accepted message, since there is then no error to read
    // on the next line.
    ASSERT_FALSE(r.has_value()) << what << " was accepted";
    EXPECT_TRUE(r.error().Is(ErrDecrypt())) << what << ": " << r.error().Message();
  }

  Bytes key_ = H("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes nonce_ = H("a0a1a2a3a4a5a6a7a8a9aaab");
  Bytes ad_ = ToBytes("header bytes");
  Bytes plaintext_ = ToBytes("attack at dawn, bring snacks");
  // Members are initialised in the order they are declared, so this one must stay last: it reads
  // the four above.
  Bytes sealed_ = Seal(key_, nonce_, plaintext_, ad_);
};

TEST_F(AeadTamper, EveryBitOfCiphertextAndTag) {
  // The 28 plaintext bytes and the tag make 44 bytes, or 352 bits. Bit 13, for example, is byte 1
  // with mask 0x20.
  for (size_t bit = 0; bit < sealed_.size() * 8; ++bit) {
    Bytes changed = sealed_;
    changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    ExpectRefused(Open(key_, nonce_, changed, ad_), "ciphertext bit " + std::to_string(bit));
  }
}

TEST_F(AeadTamper, EveryBitOfAssociatedDataAndNonce) {
  for (size_t bit = 0; bit < ad_.size() * 8; ++bit) {
    Bytes changed = ad_;
    changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    ExpectRefused(Open(key_, nonce_, sealed_, changed), "ad bit " + std::to_string(bit));
  }
  for (size_t bit = 0; bit < nonce_.size() * 8; ++bit) {
    Bytes changed = nonce_;
    changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    ExpectRefused(Open(key_, changed, sealed_, ad_), "nonce bit " + std::to_string(bit));
  }
}

TEST_F(AeadTamper, WrongLengthsKeyOrMissingData) {
  ExpectRefused(Open(key_, Bytes(11, 0xa0), sealed_, ad_), "11-byte nonce");
  ExpectRefused(Open(key_, Concat(nonce_, Bytes{0}), sealed_, ad_), "13-byte nonce");
  // Fifteen bytes cannot even hold the tag. The cut and extended messages below are long enough,
  // but their last 16 bytes are no longer the tag that was made.
  ExpectRefused(Open(key_, nonce_, ByteView(sealed_).first(15), ad_), "15-byte ciphertext");
  ExpectRefused(Open(key_, nonce_, {}, ad_), "empty ciphertext");
  ExpectRefused(Open(key_, nonce_, ByteView(sealed_).first(sealed_.size() - 1), ad_), "cut tag");
  ExpectRefused(Open(key_, nonce_, Concat(sealed_, Bytes{0}), ad_), "extra byte");
  ExpectRefused(Open(key_, nonce_, sealed_, {}), "associated data left out");
  Bytes other_key = key_;
  other_key[31] ^= 1;
  ExpectRefused(Open(other_key, nonce_, sealed_, ad_), "other key");
  // The nonce is checked before the key: a wrong nonce with a wrong-length
  // key is still an ordinary failure.
  ExpectRefused(Open(Bytes(31, 0), Bytes(13, 0), sealed_, ad_), "bad nonce and bad key");
}

// One cipher object serves many messages; a refused one leaves it usable.
TEST_F(AeadTamper, CipherObjectSurvivesFailures) {
  Aead cipher(key_);
  Bytes broken = sealed_;
  broken[0] ^= 1;
  ExpectRefused(cipher.Open(nonce_, broken, ad_), "broken");
  auto opened = cipher.Open(nonce_, sealed_, ad_);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plaintext_);
  Bytes nonce2 = nonce_;
  nonce2[11] ^= 0xff;
  Bytes again = cipher.Seal(nonce2, plaintext_, ad_);
  EXPECT_EQ(again, Seal(key_, nonce2, plaintext_, ad_));
  EXPECT_NE(again, sealed_);
  // Sealing again with the first nonce gives the first result, so the object carries nothing over
  // from the calls between. Outside a test, a nonce must not be used for two different messages
  // under one key.
  EXPECT_EQ(cipher.Seal(nonce_, plaintext_, ad_), sealed_);
}

// Sealing and opening in place give the same bytes as the copying forms,
// and a refused open leaves the buffer zeroed rather than half decrypted.
TEST_F(AeadTamper, InPlaceMatchesCopies) {
  Aead cipher(key_);
  Bytes buf = plaintext_;
  // Room for the tag is added before any view is taken, because resize may move the bytes. Input
  // and output then start at the same address: 28 bytes in, 44 out.
  buf.resize(plaintext_.size() + kAeadTagSize);
  cipher.SealInto(nonce_, ByteView(buf).first(plaintext_.size()), ad_, buf);
  EXPECT_EQ(buf, sealed_);
  std::span<uint8_t> out(buf.data(), plaintext_.size());
  ASSERT_TRUE(cipher.OpenInto(nonce_, buf, ad_, out));
  EXPECT_EQ(Bytes(out.begin(), out.end()), plaintext_);

  Bytes broken = sealed_;
  // Only the tag is damaged, so the ciphertext would still decrypt to the right plaintext. The
  // zeros checked below show that none of it reaches the caller.
  broken.back() ^= 1;
  std::span<uint8_t> broken_out(broken.data(), plaintext_.size());
  Status refused = cipher.OpenInto(nonce_, broken, ad_, broken_out);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().SameAs(ErrDecrypt()));
  EXPECT_EQ(Bytes(broken_out.begin(), broken_out.end()), Bytes(plaintext_.size(), 0));
}

// A plaintext sealed from pieces is the same ciphertext as the pieces
// joined, wherever the cuts fall against the 16-byte blocks.
TEST(Aead, PiecesSealAsTheirJoinedPlaintext) {
  const Bytes key = Rand(32), nonce = Rand(12), ad = Rand(20);
  const Bytes plain = Rand(1000);
  const struct {
    const char* name;
    // With cuts 1, 15, 17, 3 and 100 the pieces start at 0, 1, 16, 33, 36 and 136, and the last
    // one takes the remaining 864 bytes.
    std::vector<size_t> cuts;  // piece lengths, the last piece takes the rest
  } cases[] = {
      {"one piece", {}},
      {"empty pieces around", {0, 1000, 0}},
      {"cuts inside blocks", {1, 15, 17, 3, 100}},
      {"cuts on blocks", {16, 32, 48}},
      {"one byte each at the front", {1, 1, 1, 1, 1, 1, 1}},
  };
  Aead cipher(key);
  const Bytes whole = cipher.Seal(nonce, plain, ad);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ByteView> pieces;
    size_t at = 0;
    for (size_t n : c.cuts) {
      pieces.push_back(ByteView(plain).subspan(at, n));
      at += n;
    }
    // The rest is added even when it is empty, as after the cuts 0, 1000, 0, so the pieces
    // together cover the whole plaintext.
    pieces.push_back(ByteView(plain).subspan(at));
    Bytes out(plain.size() + kAeadTagSize);
    cipher.SealPiecesInto(nonce, pieces, ad, out);
    EXPECT_EQ(out, whole);
  }
  Bytes tag_only(kAeadTagSize);
  // No pieces at all count as an empty plaintext, and only the tag over the associated data is
  // written.
  cipher.SealPiecesInto(nonce, {}, ad, tag_only);
  EXPECT_EQ(tag_only, cipher.Seal(nonce, {}, ad));
}

TEST(AeadDeathTest, ProgrammingErrorsStopTheProcess) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which is sound even if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Bytes nonce(12, 0), key(32, 0);
  EXPECT_DEATH(Aead(Bytes(31, 0)), "нужен ключ 32 байта");
  EXPECT_DEATH(Seal(Bytes(33, 0), nonce, {}, {}), "нужен ключ 32 байта");
  // The nonce has the right length here, so the key check is reached; with a wrong nonce Open
  // would return ErrDecrypt instead.
  EXPECT_DEATH(Open(Bytes(16, 0), nonce, Bytes(16, 0), {}), "нужен ключ 32 байта");
  EXPECT_DEATH(Seal(key, Bytes(11, 0), {}, {}), "nonce must be 12 bytes");
  EXPECT_DEATH(Seal(key, Bytes(16, 0), {}, {}), "nonce must be 12 bytes");
  Bytes out(17);
  // Two plaintext bytes need an output of exactly 18, and 17 are given. The four bytes in two
  // pieces below need 20 and get 19.
  EXPECT_DEATH(Aead(key).SealInto(nonce, Bytes(2, 0), {}, out), "wrong output size");
  const Bytes two(2, 0);
  const ByteView pieces[] = {two, two};
  Bytes short_out(19);
  EXPECT_DEATH(Aead(key).SealPiecesInto(nonce, pieces, {}, short_out), "wrong output size");
}

}  // namespace
}  // namespace zelvo::crypto
