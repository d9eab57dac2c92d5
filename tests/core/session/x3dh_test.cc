#include "core/session/x3dh.h"

#include <gtest/gtest.h>

#include "core/mlkeminc/decaps_key.h"
#include "core/session/ratchet.h"
#include "core/mlkeminc/errors.h"
#include "crypto/errors.h"
#include "crypto/random.h"

namespace zelvo::core {
namespace {

int ephemerals_made = 0;
crypto::X25519PrivateKey countingEphemeral() {
  ++ephemerals_made;
  return crypto::NewX25519();
}

// One ephemeral key for every agreement, so that two agreements share their
// DH terms.
crypto::X25519PrivateKey fixedEphemeral() {
  static const crypto::X25519PrivateKey key = crypto::NewX25519();
  return key;
}

// An invite as the responder keeps it, and both accounts.
class AgreementTest : public ::testing::Test {
 protected:
  Identity initiator_ = Identity::New();
  Identity responder_ = Identity::New();
  crypto::X25519PrivateKey one_time_ = crypto::NewX25519();
  Bytes kem_seed_ = crypto::Rand(64);
  Bytes encaps_key_ = mlkeminc::NewDecapsKey(kem_seed_)->EncapsulationKey().Bytes();

  ByteView oneTimePublic() const { return one_time_.PublicKey(); }
};

TEST_F(AgreementTest, BothSidesOfX3DHAgree) {
  Result<Agreement> init = X3DHInitiate(initiator_, oneTimePublic(), responder_.Bundle());
  ASSERT_TRUE(init) << init.error().Message();
  Result<Agreement> resp = X3DHRespond(responder_, one_time_, init->Ephemeral, initiator_.Bundle());
  ASSERT_TRUE(resp) << resp.error().Message();

  EXPECT_EQ(init->SK.size(), 32u);
  EXPECT_TRUE(ConstantTimeEqual(init->SK, resp->SK));
  EXPECT_EQ(init->AD, Concat(initiator_.Bundle().bytes(), responder_.Bundle().bytes()));
  EXPECT_EQ(resp->AD, init->AD);
  EXPECT_EQ(init->Ephemeral.size(), 32u);
  EXPECT_TRUE(init->KEMCiphertext.empty());
}

TEST_F(AgreementTest, BothSidesOfPQXDHAgree) {
  Result<Agreement> init = PQXDHInitiate(initiator_, oneTimePublic(), encaps_key_, responder_.Bundle());
  ASSERT_TRUE(init) << init.error().Message();
  EXPECT_EQ(init->KEMCiphertext.size(), 1088u);
  Result<Agreement> resp =
      PQXDHRespond(responder_, one_time_, kem_seed_, init->Ephemeral, initiator_.Bundle(), init->KEMCiphertext);
  ASSERT_TRUE(resp) << resp.error().Message();

  EXPECT_TRUE(ConstantTimeEqual(init->SK, resp->SK));
  EXPECT_EQ(init->AD, Concat(initiator_.Bundle().bytes(), responder_.Bundle().bytes()));
  EXPECT_EQ(resp->AD, init->AD);
}

TEST_F(AgreementTest, TheSameTermsGiveAnotherKeyUnderPQXDH) {
  Result<Agreement> classic = X3DHInitiate(initiator_, oneTimePublic(), responder_.Bundle(), &fixedEphemeral);
  Result<Agreement> again = X3DHInitiate(initiator_, oneTimePublic(), responder_.Bundle(), &fixedEphemeral);
  Result<Agreement> pq =
      PQXDHInitiate(initiator_, oneTimePublic(), encaps_key_, responder_.Bundle(), &fixedEphemeral);
  ASSERT_TRUE(classic && again && pq);
  EXPECT_TRUE(ConstantTimeEqual(classic->SK, again->SK));
  EXPECT_FALSE(ConstantTimeEqual(classic->SK, pq->SK));
}

TEST_F(AgreementTest, BadX25519KeysFailWithThePrimitivesError) {
  Bundle short_dh = responder_.Bundle();
  short_dh.DH.pop_back();
  Bundle zero_dh = responder_.Bundle();
  zero_dh.DH.assign(32, 0);
  const Bytes zeros(32, 0), short_key(31, 1);
  struct Case {
    const char* why;
    Result<Agreement> got;
  } cases[] = {
      {"X3DH, responder DH of 31 bytes", X3DHInitiate(initiator_, oneTimePublic(), short_dh)},
      {"X3DH, low-order responder DH", X3DHInitiate(initiator_, oneTimePublic(), zero_dh)},
      {"X3DH, one-time key of zeros", X3DHInitiate(initiator_, zeros, responder_.Bundle())},
      {"PQXDH, one-time key of zeros", PQXDHInitiate(initiator_, zeros, encaps_key_, responder_.Bundle())},
      {"PQXDH, responder DH of 31 bytes", PQXDHInitiate(initiator_, oneTimePublic(), encaps_key_, short_dh)},
      {"X3DH respond, ephemeral of 31 bytes", X3DHRespond(responder_, one_time_, short_key, initiator_.Bundle())},
      {"X3DH respond, initiator DH of 31 bytes", X3DHRespond(responder_, one_time_, oneTimePublic(), short_dh)},
      {"PQXDH respond, ephemeral of zeros",
       PQXDHRespond(responder_, one_time_, kem_seed_, zeros, initiator_.Bundle(), Bytes(1088, 0))},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.why;
    // The primitive's own error, without a code of ours.
    EXPECT_FALSE(c.got.error().Is(crypto::ErrDecrypt())) << c.why;
  }
}

TEST_F(AgreementTest, ABadEncapsulationKeyFailsBeforeAnyEphemeralKey) {
  Bytes bad_coefficient = encaps_key_;
  bad_coefficient[0] = 0xFF;  // the first 12-bit value becomes 4095
  bad_coefficient[1] |= 0x0F;
  Bytes short_key(encaps_key_.begin(), encaps_key_.end() - 1);
  Bytes long_key = encaps_key_;
  long_key.push_back(0);
  for (const Bytes& key : {short_key, long_key, bad_coefficient}) {
    ephemerals_made = 0;
    Result<Agreement> a = PQXDHInitiate(initiator_, oneTimePublic(), key, responder_.Bundle(), &countingEphemeral);
    ASSERT_FALSE(a) << key.size();
    EXPECT_TRUE(a.error().SameAs(mlkeminc::ErrEncapsulationKey()));
    EXPECT_EQ(ephemerals_made, 0);
  }
  ephemerals_made = 0;
  EXPECT_TRUE(PQXDHInitiate(initiator_, oneTimePublic(), encaps_key_, responder_.Bundle(), &countingEphemeral));
  EXPECT_EQ(ephemerals_made, 1);
}

TEST_F(AgreementTest, TheResponderChecksSeedAndCiphertext) {
  Result<Agreement> init = PQXDHInitiate(initiator_, oneTimePublic(), encaps_key_, responder_.Bundle());
  ASSERT_TRUE(init);
  auto respond = [&](ByteView seed, ByteView ct) {
    return PQXDHRespond(responder_, one_time_, seed, init->Ephemeral, initiator_.Bundle(), ct);
  };
  Bytes ct = init->KEMCiphertext;
  Result<Agreement> short_ct = respond(kem_seed_, ByteView(ct).first(1087));
  ASSERT_FALSE(short_ct);
  EXPECT_TRUE(short_ct.error().SameAs(mlkeminc::ErrCiphertextLength()));
  Result<Agreement> short_seed = respond(ByteView(kem_seed_).first(63), ct);
  ASSERT_FALSE(short_seed);
  EXPECT_TRUE(short_seed.error().SameAs(mlkeminc::ErrSeedLength()));

  // A ciphertext made for another key is not refused (implicit rejection):
  // the responder just derives another key.
  Bytes other_key = mlkeminc::NewDecapsKey(crypto::Rand(64))->EncapsulationKey().Bytes();
  Result<Agreement> for_other = PQXDHInitiate(initiator_, oneTimePublic(), other_key, responder_.Bundle());
  ASSERT_TRUE(for_other);
  Result<Agreement> resp = respond(kem_seed_, for_other->KEMCiphertext);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_FALSE(ConstantTimeEqual(resp->SK, init->SK));
  EXPECT_FALSE(ConstantTimeEqual(resp->SK, for_other->SK));
}

// An agreement starts a session: the initiator's ratchet toward the one-time
// key and the responder's from the one-time private key talk to each other.
TEST_F(AgreementTest, TheAgreedKeyStartsASession) {
  Result<Agreement> init = PQXDHInitiate(initiator_, oneTimePublic(), encaps_key_, responder_.Bundle());
  ASSERT_TRUE(init);
  Result<Agreement> resp =
      PQXDHRespond(responder_, one_time_, kem_seed_, init->Ephemeral, initiator_.Bundle(), init->KEMCiphertext);
  ASSERT_TRUE(resp);
  Result<Ratchet> alice = RatchetInitSender(init->SK, init->AD, oneTimePublic());
  ASSERT_TRUE(alice);
  Ratchet bob = RatchetInitReceiver(one_time_, resp->SK, resp->AD);
  Result<Encrypted> hello = alice->Encrypt(ToBytes("hello"));
  ASSERT_TRUE(hello);
  Result<Bytes> pt = bob.Decrypt(hello->header, hello->ciphertext);
  ASSERT_TRUE(pt) << pt.error().Message();
  EXPECT_EQ(AsString(*pt), "hello");
}

}  // namespace
}  // namespace zelvo::core
