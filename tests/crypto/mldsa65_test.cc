// ML-DSA-65 through its public interface: the known-answer vectors of an
// independent implementation, hedged signing, and the signatures and keys a
// verifier must refuse.
#include "crypto/mldsa65.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/atomic_file.h"
#include "base/encoding.h"
#include "base/json.h"

namespace zelvo::crypto {
namespace {

// Exercises key generation, signing and verification with fixed seeds, and names the byte offsets
// that split a signature into challenge hash, z and hint. The vector test decodes hex cases from
// JSON and checks keys and signatures byte for byte before verifying them. For the refusals,
// SetUpTestSuite builds one valid triple that the suite's tests share; each kDamages row alters
// its own copy, and Refused expects verification to fail. UndamagedTripleVerifies shows that the
// triple itself is good, so a refusal comes from the damage.
constexpr size_t kCTildeBytes = 48;
// Five polynomials of 256 coefficients at 20 bits each, so 640 bytes apiece and 3200 in all.
constexpr size_t kZBytes = 5 * 640;
constexpr size_t kOmega = 55;
constexpr size_t kHintStart = kCTildeBytes + kZBytes;  // omega positions, then 6 counts
constexpr size_t kCountStart = kHintStart + kOmega;

// The length is not checked here, so the caller must pass at least 32 bytes and keep them alive
// while the span is used.
std::span<const uint8_t, 32> Seed32(const Bytes& b) { return std::span<const uint8_t, 32>(b.data(), 32); }

struct KatCase {
  std::string xi, pk, msg, rnd, sig, sig_det;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("xi", &KatCase::xi),   json::F("pk", &KatCase::pk),
                      json::F("msg", &KatCase::msg), json::F("rnd", &KatCase::rnd),
                      json::F("sig", &KatCase::sig), json::F("sig_det", &KatCase::sig_det)};
  }
};

struct KatFile {
  std::vector<KatCase> mldsa65;
  static constexpr auto JsonFields() { return std::tuple{json::F("mldsa65", &KatFile::mldsa65)}; }
};

// ASSERT cannot be used in a function that returns a value, so bad hex records a failure and gives
// empty bytes; the size assertions in the vector test then stop before Seed32 reads an empty seed.
Bytes FromHex(const std::string& hex) {
  auto b = Unhex(hex);
  EXPECT_TRUE(b.has_value()) << hex.substr(0, 16);
  return b ? *b : Bytes{};
}

TEST(Mldsa65KatTest, MatchesIndependentVectors) {
  auto text = ReadFile("tests/data/pq-kat.json");
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  auto file = json::Decode<KatFile>(AsString(*text));
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  // With no cases the loop would check nothing and the test would still pass.
  ASSERT_FALSE(file->mldsa65.empty());
  for (size_t i = 0; i < file->mldsa65.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const KatCase& c = file->mldsa65[i];
    const Bytes xi = FromHex(c.xi), pk = FromHex(c.pk), msg = FromHex(c.msg), rnd = FromHex(c.rnd),
                sig = FromHex(c.sig), sig_det = FromHex(c.sig_det);
    ASSERT_EQ(xi.size(), 32u);
    ASSERT_EQ(rnd.size(), 32u);
    const auto key = Mldsa65PrivateKey::FromSeed(Seed32(xi));
    EXPECT_EQ(Hex(key.PublicKey()), c.pk);
    EXPECT_EQ(Hex(key.SignWithRandomness(msg, Seed32(rnd))), c.sig);
    // All-zero randomness selects the deterministic form of signing, which sig_det holds.
    const uint8_t zero[32] = {};
    EXPECT_EQ(Hex(key.SignWithRandomness(msg, zero)), c.sig_det);
    EXPECT_TRUE(Mldsa65Verify(pk, msg, sig));
    EXPECT_TRUE(Mldsa65Verify(pk, msg, sig_det));
  }
}

const Bytes kSeedA(32, 0x11);
const Bytes kSeedB(32, 0x22);

TEST(Mldsa65Test, KeyGenerationIsDeterministicPerSeed) {
  const auto a1 = Mldsa65PrivateKey::FromSeed(Seed32(kSeedA));
  const auto a2 = Mldsa65PrivateKey::FromSeed(Seed32(kSeedA));
  const auto b = Mldsa65PrivateKey::FromSeed(Seed32(kSeedB));
  EXPECT_EQ(a1.PublicKey().size(), kMldsa65PublicKeySize);
  EXPECT_EQ(a1.PublicKey(), a2.PublicKey());
  EXPECT_NE(a1.PublicKey(), b.PublicKey());
}

TEST(Mldsa65Test, HedgedSignaturesDifferAndBothVerify) {
  const auto key = Mldsa65PrivateKey::FromSeed(Seed32(kSeedA));
  const Bytes msg = ToBytes("hello");
  const Bytes s1 = key.Sign(msg);
  const Bytes s2 = key.Sign(msg);
  ASSERT_EQ(s1.size(), kMldsa65SignatureSize);
  ASSERT_EQ(s2.size(), kMldsa65SignatureSize);
  EXPECT_NE(s1, s2);
  EXPECT_TRUE(Mldsa65Verify(key.PublicKey(), msg, s1));
  EXPECT_TRUE(Mldsa65Verify(key.PublicKey(), msg, s2));
}

TEST(Mldsa65Test, FixedRandomnessGivesTheSameSignature) {
  const auto key = Mldsa65PrivateKey::FromSeed(Seed32(kSeedA));
  const uint8_t rnd[32] = {9};
  const Bytes msg = ToBytes("same");
  EXPECT_EQ(key.SignWithRandomness(msg, rnd), key.SignWithRandomness(msg, rnd));
}

// Messages around the hash's block size, and a copy of the key signing.
TEST(Mldsa65Test, SignsAndVerifiesMessagesOfManyLengths) {
  const auto original = Mldsa65PrivateKey::FromSeed(Seed32(kSeedB));
  const Mldsa65PrivateKey key = original;  // copies share one expansion
  for (size_t len : {0u, 1u, 63u, 64u, 133u, 134u, 135u, 136u, 137u, 1000u, 70000u}) {
    Bytes msg(len);
    // The pattern wraps at 256: byte 8 is 255 and byte 9 is 286 - 256 = 30.
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(i * 31 + 7);
    const Bytes sig = key.Sign(msg);
    EXPECT_TRUE(Mldsa65Verify(original.PublicKey(), msg, sig)) << len;
  }
}

// What a verifier must refuse. Each row damages one part of a valid
// (public key, message, signature) triple. The hint rows that keep the same
// set of hint positions (reordered, repeated padding) would pass a decoder
// that checked only the positions it uses: they guard against a second valid
// encoding of one signature.
struct Damage {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::function<void(Bytes& pk, Bytes& msg, Bytes& sig)> apply;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of the raw bytes of
// the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The TEST_F and the instantiated TEST_P belong to separate suites, so set-up and tear-down run
// once for each, and the static pointers are filled again for the second.
class Mldsa65RefusalTest : public testing::TestWithParam<Damage> {
 protected:
  static void SetUpTestSuite() {
    const auto key = Mldsa65PrivateKey::FromSeed(Seed32(kSeedA));
    other_pk_ = new Bytes(Mldsa65PrivateKey::FromSeed(Seed32(kSeedB)).PublicKey());
    pk_ = new Bytes(key.PublicKey());
    msg_ = new Bytes(ToBytes("a transcript to sign"));
    // A signature with room in the hint list and two hints in one
    // polynomial, which the hint rows need.
    for (uint8_t r = 0;; ++r) {
      const uint8_t rnd[32] = {r};
      Bytes sig = key.SignWithRandomness(*msg_, rnd);
      // The last count is the total number of hints. A total below 55 leaves at least one padding
      // byte for the padding rows to spoil; without it, HintPaddingFirstNonZero would write over a
      // count instead. Fixed randomness makes the search pick the same signature on each run.
      if (sig[kCountStart + 5] < kOmega && FirstPolyWithTwoHints(sig) >= 0) {
        sig_ = new Bytes(std::move(sig));
        break;
      }
    }
  }
  static void TearDownTestSuite() {
    delete pk_;
    delete other_pk_;
    delete msg_;
    delete sig_;
  }

 public:
  // The index of the first polynomial with at least two hints, or -1.
  static int FirstPolyWithTwoHints(const Bytes& sig) {
    uint8_t begin = 0;
    for (int i = 0; i < 6; ++i) {
      // Counts are running totals, so a polynomial owns the positions from the previous count up
      // to its own. With counts 1, 2, 5 the differences are 1, 1 and 3, and the result is 2.
      const uint8_t end = sig[kCountStart + i];
      if (end - begin >= 2) return i;
      begin = end;
    }
    return -1;
  }
  // Gives the index in the hint list where the polynomial's positions begin: for counts 1, 2, 5
  // and poly 2 it is 2.
  static uint8_t HintsBefore(const Bytes& sig, int poly) { return poly == 0 ? 0 : sig[kCountStart + poly - 1]; }

  static Bytes* pk_;
  static Bytes* other_pk_;
  static Bytes* msg_;
  static Bytes* sig_;
};

Bytes* Mldsa65RefusalTest::pk_;
Bytes* Mldsa65RefusalTest::other_pk_;
Bytes* Mldsa65RefusalTest::msg_;
Bytes* Mldsa65RefusalTest::sig_;

TEST_F(Mldsa65RefusalTest, UndamagedTripleVerifies) { EXPECT_TRUE(Mldsa65Verify(*pk_, *msg_, *sig_)); }

TEST_P(Mldsa65RefusalTest, Refused) {
  // Fresh copies keep one row's damage from reaching the next, since the suite shares the
  // originals.
  Bytes pk = *pk_, msg = *msg_, sig = *sig_;
  GetParam().apply(pk, msg, sig);
  EXPECT_FALSE(Mldsa65Verify(pk, msg, sig));
}

using T = Mldsa65RefusalTest;

const Damage kDamages[] = {
    {"CTildeFirstBit", [](Bytes&, Bytes&, Bytes& s) { s[0] ^= 0x01; }},
    {"CTildeLastBit", [](Bytes&, Bytes&, Bytes& s) { s[kCTildeBytes - 1] ^= 0x80; }},
    {"ZFirstBit", [](Bytes&, Bytes&, Bytes& s) { s[kCTildeBytes] ^= 0x01; }},
    {"ZMiddleBit", [](Bytes&, Bytes&, Bytes& s) { s[kCTildeBytes + kZBytes / 2] ^= 0x10; }},
    {"ZLastBit", [](Bytes&, Bytes&, Bytes& s) { s[kHintStart - 1] ^= 0x80; }},
    // gamma1 - beta is the first magnitude the bound refuses.
    {"ZCoefficientAtBound",
     [](Bytes&, Bytes&, Bytes& s) {
       // gamma1 is 2^19 and beta is 196, so z becomes 524092. A coefficient fills two and a half
       // bytes, low bits first; the high half of the third byte belongs to the next coefficient
       // and is kept.
       const uint32_t v = 196;  // packed as gamma1 - z, so z = gamma1 - 196
       s[kCTildeBytes] = static_cast<uint8_t>(v);
       s[kCTildeBytes + 1] = 0;
       s[kCTildeBytes + 2] &= 0xF0;
     }},
    {"ZCoefficientMostNegative",
     [](Bytes&, Bytes&, Bytes& s) {  // all ones: z = gamma1 - (2^20 - 1)
       // The packed value 1048575 gives z = 524288 - 1048575 = -524287, far outside the bound on
       // the negative side.
       s[kCTildeBytes] = 0xFF;
       s[kCTildeBytes + 1] = 0xFF;
       s[kCTildeBytes + 2] |= 0x0F;
     }},
    {"HintPositionBit", [](Bytes&, Bytes&, Bytes& s) { s[kHintStart] ^= 0x01; }},
    {"HintCountBit", [](Bytes&, Bytes&, Bytes& s) { s[kCountStart + 5] ^= 0x01; }},
    {"HintPositionsSwapped",
     [](Bytes&, Bytes&, Bytes& s) {
       // Both positions must lie in the same polynomial, where the order has to be strictly
       // increasing. With counts 1, 2, 5 the swap takes list entries 2 and 3.
       const size_t at = kHintStart + T::HintsBefore(s, T::FirstPolyWithTwoHints(s));
       std::swap(s[at], s[at + 1]);
     }},
    {"HintPositionRepeated",
     [](Bytes&, Bytes&, Bytes& s) {
       const size_t at = kHintStart + T::HintsBefore(s, T::FirstPolyWithTwoHints(s));
       s[at + 1] = s[at];
     }},
    {"HintPaddingFirstNonZero", [](Bytes&, Bytes&, Bytes& s) { s[kHintStart + s[kCountStart + 5]] = 0x01; }},
    {"HintPaddingLastNonZero", [](Bytes&, Bytes&, Bytes& s) { s[kCountStart - 1] = 0xFF; }},
    {"HintCountAboveOmega", [](Bytes&, Bytes&, Bytes& s) { s[kCountStart + 5] = kOmega + 1; }},
    {"HintCountsDecreasing",
     [](Bytes&, Bytes&, Bytes& s) {
       // Makes a running total fall. With counts 1, 2, 5, 7 the polynomial is 2 and the fourth
       // count becomes 4, below 5. The last polynomial has no count after it, so its own is set
       // from the one before.
       const int poly = T::FirstPolyWithTwoHints(s);
       if (poly < 5) {
         s[kCountStart + poly + 1] = static_cast<uint8_t>(s[kCountStart + poly] - 1);
       } else {
         s[kCountStart + poly] = static_cast<uint8_t>(s[kCountStart + poly - 1] - 1);
       }
     }},
    {"SignatureOneByteShort", [](Bytes&, Bytes&, Bytes& s) { s.pop_back(); }},
    {"SignatureOneByteLong", [](Bytes&, Bytes&, Bytes& s) { s.push_back(0); }},
    {"SignatureEmpty", [](Bytes&, Bytes&, Bytes& s) { s.clear(); }},
    {"PublicKeyOneByteShort", [](Bytes& pk, Bytes&, Bytes&) { pk.pop_back(); }},
    {"PublicKeyOneByteLong", [](Bytes& pk, Bytes&, Bytes&) { pk.push_back(0); }},
    {"PublicKeyRhoBit", [](Bytes& pk, Bytes&, Bytes&) { pk[0] ^= 0x01; }},
    {"PublicKeyT1Bit", [](Bytes& pk, Bytes&, Bytes&) { pk[1000] ^= 0x04; }},
    {"AnotherKey", [](Bytes& pk, Bytes&, Bytes&) { pk = *T::other_pk_; }},
    {"AnotherMessage", [](Bytes&, Bytes& m, Bytes&) { m.back() ^= 0x01; }},
    {"LongerMessage", [](Bytes&, Bytes& m, Bytes&) { m.push_back(0); }},
    {"EmptyMessage", [](Bytes&, Bytes& m, Bytes&) { m.clear(); }},
};

// Names each test after its row, as in Damages/Mldsa65RefusalTest.Refused/ZLastBit.
INSTANTIATE_TEST_SUITE_P(Damages, Mldsa65RefusalTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

}  // namespace
}  // namespace zelvo::crypto
