#include "crypto/x25519.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>

#include "crypto/errors.h"
#include "test_util.h"

namespace zelvo::crypto {
namespace {

X25519PrivateKey Key(std::string_view scalar_hex) {
  auto key = X25519PrivateKey::FromScalar(H(scalar_hex));
  EXPECT_TRUE(key.has_value());
  return *key;
}

// RFC 7748 section 5.2: single scalar multiplications, including a u with
// its top bit set (ignored by the function).
TEST(X25519, Rfc7748ScalarMultiplication) {
  struct Case {
    std::string name, scalar, u, out;
  } cases[] = {
      {"1", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"2 top bit of u set", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    auto shared = DH(Key(c.scalar), H(c.u));
    ASSERT_TRUE(shared.has_value()) << c.name << ": " << shared.error().Message();
    EXPECT_EQ(Hex(*shared), c.out) << c.name;
  }
}

// RFC 7748 section 5.2, the iterated test: k, u = X25519(k, u), k.
TEST(X25519, Rfc7748Iterated) {
  Bytes k(32, 0), u(32, 0);
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    auto key = X25519PrivateKey::FromScalar(k);
    ASSERT_TRUE(key.has_value());
    auto out = DH(*key, u);
    ASSERT_TRUE(out.has_value());
    u = k;
    k = ToBytes(out->view());
    if (i == 1) {
      EXPECT_EQ(Hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(Hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 section 6.1: both public keys and the agreed secret.
TEST(X25519, Rfc7748DiffieHellman) {
  X25519PrivateKey alice = Key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  X25519PrivateKey bob = Key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(Hex(alice.PublicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(Hex(bob.PublicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  auto a = DH(alice, bob.PublicKey());
  auto b = DH(bob, alice.PublicKey());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(Hex(*a), shared);
  EXPECT_EQ(Hex(*b), shared);
}

TEST(X25519, FreshKeysAgreeAndScalarRoundTrips) {
  X25519PrivateKey a = NewX25519(), b = NewX25519();
  EXPECT_NE(a.PublicKey(), b.PublicKey());
  auto ab = DH(a, b.PublicKey()), ba = DH(b, a.PublicKey());
  ASSERT_TRUE(ab.has_value() && ba.has_value());
  EXPECT_EQ(Hex(*ab), Hex(*ba));

  Secret scalar = a.Scalar();
  ASSERT_EQ(scalar.size(), 32u);
  auto again = X25519PrivateKey::FromScalar(scalar);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->PublicKey(), a.PublicKey());
  EXPECT_EQ(Hex(again->Scalar()), Hex(scalar));

  X25519PrivateKey copy = a;  // copies share the key
  EXPECT_EQ(Hex(copy.Scalar()), Hex(scalar));
}

// RFC 7748 section 6.1 again, through keys read from their scalars whose
// public keys are made on first use and kept, and a peer key taken in once
// and used with several own keys: each key must keep its own public key and
// context, whichever was used first and however often.
TEST(X25519, KeptPublicKeysAndPreparedPeerKeysGiveEachKeyItsOwnResult) {
  const std::string alice_scalar = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const std::string bob_scalar = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  const std::string alice_public = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
  const std::string bob_public = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

  // The order of first use differs case by case.
  for (bool alice_first : {true, false}) {
    SCOPED_TRACE(alice_first ? "alice first" : "bob first");
    X25519PrivateKey alice = Key(alice_scalar), bob = Key(bob_scalar);
    X25519PrivateKey alice_copy = alice;  // copied before its first use
    Result<X25519PublicKey> bob_peer = X25519PublicKey::FromBytes(H(bob_public));
    Result<X25519PublicKey> alice_peer = X25519PublicKey::FromBytes(H(alice_public));
    ASSERT_TRUE(bob_peer.has_value() && alice_peer.has_value());
    EXPECT_EQ(Hex(bob_peer->Bytes()), bob_public);
    if (alice_first) {
      EXPECT_EQ(Hex(alice.PublicKey()), alice_public);
      EXPECT_EQ(Hex(bob.PublicKey()), bob_public);
    } else {
      EXPECT_EQ(Hex(bob.PublicKey()), bob_public);
      EXPECT_EQ(Hex(alice.PublicKey()), alice_public);
    }
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Hex(alice_copy.PublicKey()), alice_public);
      EXPECT_EQ(Hex(DH(alice, *bob_peer).value_or(Secret())), shared);
      EXPECT_EQ(Hex(DH(bob, *alice_peer).value_or(Secret())), shared);
      EXPECT_EQ(Hex(DH(alice_copy, H(bob_public)).value_or(Secret())), shared);
    }
    EXPECT_EQ(Hex(alice.Scalar()), alice_scalar);
    EXPECT_EQ(Hex(bob.Scalar()), bob_scalar);

    // One prepared peer key with other own keys: each gets its own secret.
    X25519PrivateKey carol = NewX25519();
    auto carol_bob = DH(carol, *bob_peer), bob_carol = DH(bob, carol.PublicKey());
    ASSERT_TRUE(carol_bob.has_value() && bob_carol.has_value());
    EXPECT_EQ(Hex(*carol_bob), Hex(*bob_carol));
    EXPECT_NE(Hex(*carol_bob), shared);
  }
}

// A generated key, read back through its scalar, is the same key.
TEST(X25519, GeneratedKeysExportTheirScalar) {
  for (int i = 0; i < 4; ++i) {
    X25519PrivateKey a = NewX25519();
    Secret scalar = a.Scalar();
    auto again = X25519PrivateKey::FromScalar(scalar);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Hex(again->PublicKey()), Hex(a.PublicKey()));
    X25519PrivateKey b = NewX25519();
    EXPECT_EQ(Hex(DH(*again, b.PublicKey()).value_or(Secret())), Hex(DH(b, a.PublicKey()).value_or(Secret())));
  }
}

// A random source for the process that gives every draw the same byte
// (or fails every draw when `fill` is negative), in place for one scope.
// Every draw of the library goes through it, ours and its own. The library
// keeps this interface for older code only, hence the pragmas.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class FixedRandom {
 public:
  explicit FixedRandom(int fill) {
    fill_ = fill;
    RAND_set_rand_method(&kMethod);
  }
  ~FixedRandom() { RAND_set_rand_method(RAND_OpenSSL()); }

 private:
  static int bytes(unsigned char* buf, int num) {
    if (fill_ < 0) return 0;
    std::fill(buf, buf + num, static_cast<unsigned char>(fill_));
    return 1;
  }
  static int status() { return 1; }
  static inline int fill_ = 0;
  static constexpr RAND_METHOD kMethod = {nullptr, bytes, nullptr, nullptr, bytes, status};
};
#pragma GCC diagnostic pop

// A new key is the 32 bytes drawn, kept as drawn: its scalar is not the
// clamped form X25519 uses, and its public key is that of the drawn bytes.
TEST(X25519Drawn, ANewKeyIsStoredAsTheBytesDrawn) {
  const Bytes drawn(32, 0xff);
  X25519PrivateKey key = [] {
    FixedRandom source(0xff);
    return NewX25519();
  }();
  EXPECT_EQ(Hex(key.Scalar()), Hex(drawn));
  EXPECT_EQ(Hex(key.PublicKey()), Hex(X25519PrivateKey::FromScalar(drawn)->PublicKey()));
}

TEST(X25519DrawnDeathTest, AFailingRandomSourceStopsWithItsOwnText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FixedRandom source(-1);
        NewX25519();
      },
      "нет случайных чисел: ");
}

// Points of small order (and their non-canonical encodings) give an all-zero
// "secret" that anyone can compute; every one must be refused, without the
// decryption code (callers choose their own error).
TEST(X25519, LowOrderAndMalformedPeerKeysAreRefused) {
  X25519PrivateKey own = NewX25519();
  struct Case {
    std::string name;
    Bytes peer;
  } cases[] = {
      {"zero", Bytes(32, 0)},
      {"one", H("0100000000000000000000000000000000000000000000000000000000000000")},
      {"order 8 (a)", H("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")},
      {"order 8 (b)", H("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157")},
      {"p - 1", H("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"p (zero)", H("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"p + 1 (one)", H("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"zero with top bit", H("0000000000000000000000000000000000000000000000000000000000000080")},
      {"31 bytes", Bytes(31, 9)},
      {"33 bytes", Bytes(33, 9)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    auto shared = DH(own, c.peer);
    ASSERT_FALSE(shared.has_value()) << c.name;
    EXPECT_FALSE(shared.error().Is(ErrDecrypt())) << c.name;
    EXPECT_FALSE(shared.error().Message().empty()) << c.name;
    // The same refusal when the peer key is taken in first.
    Result<X25519PublicKey> peer = X25519PublicKey::FromBytes(c.peer);
    if (c.peer.size() != kX25519KeySize) {
      ASSERT_FALSE(peer.has_value()) << c.name;
      EXPECT_FALSE(peer.error().Message().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(peer.has_value()) << c.name;
    auto prepared = DH(own, *peer);
    ASSERT_FALSE(prepared.has_value()) << c.name;
    EXPECT_FALSE(prepared.error().Is(ErrDecrypt())) << c.name;
  }
  // The key is still good after every refusal.
  X25519PrivateKey other = NewX25519();
  EXPECT_EQ(Hex(DH(own, other.PublicKey()).value_or(Secret())), Hex(DH(other, own.PublicKey()).value_or(Secret())));
}

TEST(X25519, ScalarOfWrongLengthIsAnError) {
  for (size_t n : {0, 31, 33}) {
    auto key = X25519PrivateKey::FromScalar(Bytes(n, 1));
    ASSERT_FALSE(key.has_value()) << n;
    EXPECT_FALSE(key.error().Is(ErrDecrypt()));
  }
}

}  // namespace
}  // namespace zelvo::crypto
