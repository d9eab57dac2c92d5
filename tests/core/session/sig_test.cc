/*
 * Checks that a hybrid signature, 64 bytes of Ed25519 followed by an ML-DSA half, verifies only
 * with both halves intact and with the same context, message and signer. One identity and one
 * signature are made for the whole suite and shared by its tests, which alter copies only.
 */
#include "core/session/sig.h"

#include <gtest/gtest.h>

namespace zelvo::core {
namespace {

class HybridSigTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    id_ = new Identity(Identity::New());
    sig_ = new Bytes(HybridSign(*id_, "hello", AsBytes("transcript")));
  }
  static void TearDownTestSuite() {
    delete id_;
    delete sig_;
  }
  static Identity* id_;
  static Bytes* sig_;
};
Identity* HybridSigTest::id_ = nullptr;
Bytes* HybridSigTest::sig_ = nullptr;

TEST_F(HybridSigTest, VerifiesOnlyWhatWasSigned) {
  const Bundle signer = id_->Bundle();
  // Without the signer's post-quantum key, verification must fail rather than settle for the
  // Ed25519 half.
  Bundle classic = signer;
  classic.PQ.clear();
  Bundle other = Identity::New().Bundle();
  Bytes flipped_ed = *sig_, flipped_pq = *sig_;
  flipped_ed[10] ^= 1;
  // Offset 64 skips the Ed25519 half, so this flips a bit in byte 1000 of the ML-DSA half.
  flipped_pq[64 + 1000] ^= 0x80;
  Bytes short_sig(sig_->begin(), sig_->end() - 1), long_sig = *sig_;
  long_sig.push_back(0);

  struct Case {
    const char* name;
    Bundle bundle;
    std::string context;
    std::string message;
    Bytes sig;
    bool ok;
  } cases[] = {
      {"Genuine", signer, "hello", "transcript", *sig_, true},
      {"OtherContext", signer, "sigkey", "transcript", *sig_, false},
      {"EmptyContext", signer, "", "transcript", *sig_, false},
      {"ContextWithZero", signer, std::string("hello\0", 6), "transcript", *sig_, false},
      {"OtherMessage", signer, "hello", "transcripT", *sig_, false},
      {"FlippedEd25519Half", signer, "hello", "transcript", flipped_ed, false},
      {"FlippedMlDsaHalf", signer, "hello", "transcript", flipped_pq, false},
      {"OneByteShort", signer, "hello", "transcript", short_sig, false},
      {"OneByteLong", signer, "hello", "transcript", long_sig, false},
      {"SignerWithoutPostQuantumKey", classic, "hello", "transcript", *sig_, false},
      {"OtherSigner", other, "hello", "transcript", *sig_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HybridVerify(c.bundle, c.context, AsBytes(c.message), c.sig), c.ok);
  }
}

TEST_F(HybridSigTest, HedgedSignaturesDifferAndBothVerify) {
  Bytes again = HybridSign(*id_, "hello", AsBytes("transcript"));
  // The size has to hold before the first 64 bytes are compared. As those are equal, the two
  // signatures differ in the ML-DSA half.
  ASSERT_EQ(again.size(), kHybridSigSize);
  EXPECT_NE(again, *sig_);
  EXPECT_TRUE(std::equal(again.begin(), again.begin() + 64, sig_->begin())) << "the Ed25519 half is deterministic";
  EXPECT_TRUE(HybridVerify(id_->Bundle(), "hello", AsBytes("transcript"), again));
}

TEST(HybridSignDeathTest, ContextWithZeroByteStops) {
  Identity id = Identity::New();
  // The explicit length 3 keeps the zero byte inside the context. Verifying such a context just
  // returns false, whereas signing with it ends the process.
  EXPECT_DEATH(HybridSign(id, std::string_view("a\0b", 3), AsBytes("m")), "контекст подписи с нулевым байтом");
}

}  // namespace
}  // namespace zelvo::core
