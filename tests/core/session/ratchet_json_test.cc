/*
 * Pins the JSON text of a stored ratchet and what reading it back accepts. Expected texts are put
 * together from Base64 of known bytes and compared whole, so a lost field or a changed order shows
 * up. Records are read by json::Decode and json::ReadDirect, and both have to take the full record
 * and refuse a spoilt key or counter. A decoded record is also put to work, opening and sending
 * messages in place of the one it was saved from.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "core/session/ratchet.h"
#include "core/spqr/state.h"
#include "core/ratchet_session.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

TEST(RatchetJson, FieldsInOrderWithThePostQuantumOnesLeftOutWhenEmpty) {
  Bytes scalar = seq(1, 32), sk = seq(100, 32), ad = seq(0, 128);
  Ratchet r = RatchetInitReceiver(*crypto::X25519PrivateKey::FromScalar(scalar), sk, ad);
  EXPECT_EQ(Json(r), R"({"dhs":")" + Base64(scalar) + R"(","dhr":"","rk":")" + Base64(sk) +
                         R"(","cks":"","ckr":"","ns":0,"nr":0,"pn":0,"skip":{},"ad":")" + Base64(ad) +
                         R"("})");
}

TEST(RatchetJson, PostQuantumFieldsRoundTripAsTheyStand) {
  Session s = NewSession();
  std::string classic = Json(s.alice);
  ASSERT_EQ(classic.back(), '}');
  // A sparse post-quantum ratchet state as its own writer gives it.
  const std::string state = json::Encode(*spqr::Init(false, seq(40, 32)));
  // 2/7 stands before 2/5 here and the texts are compared whole below, so a reader that sorted the
  // skipped keys would fail.
  std::string pq = classic.substr(0, classic.size() - 1) + R"(,"pq":)" + state + R"(,"pqrk":")" + Base64(seq(1, 32)) +
                   R"(","pqe":3,"pqse":2,"pqa":true,"pqc":{"2/r":")" + Base64(seq(5, 36)) +
                   R"(","3/s":")" + Base64(seq(6, 36)) + R"("},"pqskip":{"2/7":")" + Base64(seq(9, 32)) +
                   R"(","2/5":")" + Base64(seq(8, 32)) + R"("},"pqlock":true,"pqwait":true,"pqseed":")" +
                   Base64(seq(2, 32)) + R"(","pqid":")" + Base64(seq(3, 32)) + R"(","pqagain":true})";
  Result<Ratchet> r = json::Decode<Ratchet>(pq);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->HasPQ());
  EXPECT_EQ(r->PQEpoch, 3u);
  EXPECT_EQ(r->PQSkip.size(), 2u);
  EXPECT_EQ(Json(*r), pq);
  // The direct reading, the one an open takes, reads it whole by itself.
  Ratchet direct;
  ASSERT_TRUE(json::ReadDirect(pq, direct));
  EXPECT_EQ(Json(direct), pq);
  // A damaged post-quantum state is refused with the record.
  std::string bad = pq;
  // 20 is the length of the text being replaced. If that text were missing, find would give npos
  // and replace would throw, so an unspoilt record cannot slip through.
  bad.replace(bad.find(R"("st":"KeysUnsampled")"), 20, R"("st":"KeysUnknown")");
  EXPECT_FALSE(json::Decode<Ratchet>(bad));
}

TEST(RatchetJson, ASavedRatchetCarriesOn) {
  Session s = NewSession();
  std::vector<Encrypted> m;
  for (int i = 0; i < 6; ++i) m.push_back(*s.alice.Encrypt(ToBytes(Cat("m", std::to_string(i)))));
  // Opening m5 first stores the keys of m0 to m4, so the saved text carries a filled skip store.
  ASSERT_TRUE(s.bob.Decrypt(m[5].header, m[5].ciphertext));

  std::string saved = Json(s.bob);
  Result<Ratchet> bob = json::Decode<Ratchet>(saved);
  ASSERT_TRUE(bob) << bob.error().Message();
  EXPECT_EQ(Json(*bob), saved);
  for (int i : {2, 0, 4}) {
    Result<Bytes> pt = bob->Decrypt(m[i].header, m[i].ciphertext);
    ASSERT_TRUE(pt) << i;
    EXPECT_EQ(AsString(*pt), Cat("m", std::to_string(i)));
  }
  // The reloaded ratchet and the live one are one session: both send on it.
  Result<Encrypted> from_reloaded = bob->Encrypt(ToBytes("from disk"));
  ASSERT_TRUE(from_reloaded);
  Result<Bytes> pt = s.alice.Decrypt(from_reloaded->header, from_reloaded->ciphertext);
  ASSERT_TRUE(pt) << pt.error().Message();
  EXPECT_EQ(AsString(*pt), "from disk");
}

TEST(RatchetJson, DamagedRecordsAreRefused) {
  Session s = NewSession();
  const std::string good = Json(s.alice);
  ASSERT_TRUE(json::Decode<Ratchet>(good));
  // Swaps one field's value in a copy of the good text, from behind the two quotes and the colon
  // (+ 3) up to the next comma or brace. For skip, whose value is {}, that would stop inside the
  // braces, so that field is replaced separately below.
  auto with = [&](const std::string& key, const std::string& value) {
    std::string t = good;
    size_t at = t.find(Cat("\"", key, "\":"));
    size_t from = at + key.size() + 3;
    size_t to = t.find_first_of(",}", from);
    return t.replace(from, to - from, value);
  };
  // 4294967296 is 2^32, one past a 32-bit counter. The root key with '!' has 42 + 2 = 44
  // characters, as Base64 of 32 bytes does, so its length gives nothing away.
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"own key of 31 bytes", with("dhs", Cat("\"", Base64(Bytes(31, 1)), "\""))},
      {"root key of 33 bytes", with("rk", Cat("\"", Base64(Bytes(33, 1)), "\""))},
      {"peer key of 16 bytes", with("dhr", Cat("\"", Base64(Bytes(16, 1)), "\""))},
      {"root key with a character outside base64", with("rk", Cat("\"", std::string(42, 'A'), "!=\""))},
      {"chain key as a number", with("cks", "5")},
      {"negative counter", with("ns", "-1")},
      {"counter beyond 32 bits", with("nr", "4294967296")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(json::Decode<Ratchet>(c.text)) << c.why;
    Ratchet direct;
    EXPECT_FALSE(json::ReadDirect(c.text, direct)) << c.why;
  }
  std::string bad_skip = good;
  // The key itself has a proper 32 bytes, which leaves the name as the only reason to refuse it.
  bad_skip.replace(bad_skip.find(R"("skip":{})"), 9, Cat(R"("skip":{"1/1":")", Base64(Bytes(32, 1)), "\"}"));
  EXPECT_FALSE(json::Decode<Ratchet>(bad_skip)) << "a skipped key under a bad name";
}

}  // namespace
}  // namespace zelvo::core
