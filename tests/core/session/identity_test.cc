#include "core/session/identity.h"

#include <gtest/gtest.h>

#include "i18n/err.h"

namespace zelvo::core {
namespace {

Bytes Seq(uint8_t from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// Two fixed bundles. The expected account IDs, codes and QR texts below were
// worked out with Python's hashlib, step by step from the algorithm:
//   id:     h = sha256(b"zelvo-id-v1" + sign); v = int(h[:5]); eight 5-bit
//           symbols of v, most significant first, Crockford alphabet.
//   safety: row = sign + dh (+ sha256(pq) when both have pq); rows sorted
//           bytewise; h = sha256(label + row1 + row2); two halves of
//           int(h[0:8]) % 10**12 and int(h[8:16]) % 10**12, zero-padded to
//           12 digits, grouped by four; QR = prefix + urlsafe_b64(h) unpadded.
const Bundle kAlice{Seq(0, 32), Seq(32, 32), Bytes(1952, 0xA5)};
const Bundle kBob{Seq(100, 32), Seq(132, 32), Bytes(1952, 0x5A)};

TEST(AccountID, MatchesHandComputedValues) {
  EXPECT_EQ(AccountID(kAlice.Sign), "ZL-JZJP-NPZH");
  EXPECT_EQ(AccountID(Bytes(32, 0)), "ZL-PWY7-SXXM");
}

TEST(AccountID, AlwaysHasTheFixedShape) {
  for (int i = 0; i < 50; ++i) {
    std::string id = AccountID(Identity::New().Bundle().Sign);
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.substr(0, 3), "ZL-");
    EXPECT_EQ(id[7], '-');
    for (int j : {3, 4, 5, 6, 8, 9, 10, 11}) {
      EXPECT_NE(std::string("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(id[j]), std::string::npos) << id;
    }
  }
}

TEST(SafetyCode, BothSidesAgreeAndVersionsDiffer) {
  struct Case {
    const char* name;
    Bundle mine, peer;
    std::string code, qr;
  };
  Bundle alice_classic = kAlice;
  alice_classic.PQ.clear();
  const Case cases[] = {
      {"BothPostQuantum", kAlice, kBob, "2705 3894 0332 5002 9833 5278",
       "ZLS2:2PDozD96P6xbMQ-dd29kLgdoBecifCPAzYeEdbqfD1M"},
      {"OneSideClassic", alice_classic, kBob, "9521 9559 3768 8831 9150 1261",
       "ZLS1:9DVE-El9FiiVL8yt_FUBzbHTpg9uO2l7Sc13czMzujo"},
      // sign ‖ dh = 64 bytes of 28 against 64 bytes of 0xff: leading zeros kept.
      {"LeadingZeros", Bundle{Bytes(32, 28), Bytes(32, 28), {}}, Bundle{Bytes(32, 0xff), Bytes(32, 0xff), {}},
       "0088 1946 3548 9103 1319 3376", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafetyCode(c.mine, c.peer), c.code);
    EXPECT_EQ(SafetyCode(c.peer, c.mine), c.code);
    if (!c.qr.empty()) {
      EXPECT_EQ(SafetyQR(c.mine, c.peer), c.qr);
      EXPECT_EQ(SafetyQR(c.peer, c.mine), c.qr);
    }
    EXPECT_EQ(c.code.size(), 29u);
  }
}

TEST(Identity, KeyFileLengths) {
  const Bytes file96 = ToBytes(Identity::New().Marshal().view());
  struct Case {
    size_t size;
    bool ok;
  } cases[] = {{63, false}, {64, true}, {95, false}, {96, true}, {97, false}, {0, false}};
  Bytes big = file96;
  big.push_back(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes file = c.size <= 96 ? Bytes(file96.begin(), file96.begin() + c.size) : big;
    Result<Identity> id = Identity::Unmarshal(file);
    if (!c.ok) {
      ASSERT_FALSE(id);
      EXPECT_TRUE(id.error().Is(i18n::E("err.core.badKeyFile")));
      continue;
    }
    ASSERT_TRUE(id) << id.error().Message();
    Secret back = id->Marshal();
    ASSERT_EQ(back.size(), 96u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), back.begin())) << "the key file read is kept";
    EXPECT_EQ(id->Upgraded(), c.size == 64);
  }
}

TEST(Identity, KeyFileRoundTripsAndDeterminesTheBundle) {
  Identity a = Identity::New();
  Secret file = a.Marshal();
  Identity b = Identity::Unmarshal(file).value();
  EXPECT_EQ(a.Bundle(), b.Bundle());
  EXPECT_EQ(b.Marshal().view().size(), 96u);
  EXPECT_TRUE(ConstantTimeEqual(a.Marshal(), b.Marshal()));
  Bundle bundle = a.Bundle();
  EXPECT_TRUE(bundle.valid());
  EXPECT_EQ(bundle.PQ.size(), 1952u);
  EXPECT_EQ(bundle.bytes(), Concat(bundle.Sign, bundle.DH));
}

TEST(Identity, UpgradedKeyFilesDrawDifferentPostQuantumKeys) {
  Bytes old(64, 7);
  Identity a = Identity::Unmarshal(old).value();
  Identity b = Identity::Unmarshal(old).value();
  EXPECT_EQ(a.Bundle().Sign, b.Bundle().Sign);
  EXPECT_NE(a.Bundle().PQ, b.Bundle().PQ);
  // Once stored, the upgraded file reads back as the same identity.
  Identity again = Identity::Unmarshal(a.Marshal()).value();
  EXPECT_FALSE(again.Upgraded());
  EXPECT_EQ(again.Bundle(), a.Bundle());
}

TEST(Bundle, JsonForm) {
  Bundle b{Bytes(32, 1), Bytes(32, 2), {}};
  std::string text = json::Encode(b);
  EXPECT_EQ(text, R"({"sign":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","dh":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI="})");
  EXPECT_EQ(json::Decode<Bundle>(text).value(), b);
  EXPECT_FALSE((Bundle{Bytes(31, 1), Bytes(32, 2), {}}).valid());
}

}  // namespace
}  // namespace zelvo::core
