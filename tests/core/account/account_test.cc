/*
 * Checks how an account turns into JSON bytes and back, and how its contacts and box address are
 * found. UnmarshalAccount and MarshalAccount are run against each other: the stored golden record
 * must come back byte for byte, while a hand-edited one comes back in its normal form. A second
 * group of checks feeds in broken or half-filled records and expects an error result. Each test
 * builds its own account, so the tests can run in any order, and only the golden record is read
 * from disk.
 */
#include "core/account/account.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/encoding.h"
#include "crypto/hash.h"
#include "i18n/err.h"

namespace zelvo::core {
namespace {

// A file that can't be opened gives an empty string, which the caller has to check for. The path
// is relative, so the tests must run from the directory that holds tests/.
std::string ReadGolden() {
  std::ifstream file("tests/data/account-golden.json");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Text(const Secret& s) { return std::string(AsString(ByteView(s.data(), s.size()))); }

// A record with every kind of field: contacts with and without a session,
// device lists and device sessions, pending invites (one wiped), groups
// with their bookkeeping, and the linked-device fields. Writing what was
// read gives the same bytes.
TEST(Account, GoldenRecordRoundTrips) {
  const std::string golden = ReadGolden();
  ASSERT_FALSE(golden.empty());
  Result<Account> a = UnmarshalAccount(AsBytes(golden));
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_TRUE(a->MeKey.empty());
  ASSERT_TRUE(a->Me.has_value());
  EXPECT_FALSE(a->Me->Upgraded());
  ASSERT_EQ(a->Contacts.size(), 2u);
  EXPECT_TRUE(a->Contacts[0]->R.has_value());
  EXPECT_FALSE(a->Contacts[1]->R.has_value());
  EXPECT_TRUE(a->Contacts[1]->Pending());
  EXPECT_FALSE(a->Contacts[0]->Pending());
  EXPECT_EQ(a->Contacts[0]->Sess.size(), 2u);
  EXPECT_EQ(a->Contacts[0]->Sess.at(DevID{255}).Out->To.v, 255u);
  EXPECT_EQ(a->DevID.v, 255u);
  EXPECT_FALSE(a->Primary());
  ASSERT_TRUE(a->Own);
  EXPECT_EQ(a->Groups.size(), 1u);
  EXPECT_EQ(a->GroupMeta.size(), 2u);
  EXPECT_FALSE(a->GroupMeta.at("ffeeddccbbaa99887766554433221100").Prev.has_value());

  Result<Secret> out = MarshalAccount(*a);
  ASSERT_TRUE(out) << out.error().Message();
  // The comparison is exact, so member order counts, and so would a line feed at the end of the
  // data file.
  EXPECT_EQ(Text(*out), golden);
  // MeKey stays empty on both sides of the write: the parsed identity lives in Me, and writing
  // must not leave its encoded form behind in the account.
  EXPECT_TRUE(a->MeKey.empty());
}

TEST(Account, NewAccountWritesNullListsAndReadsBack) {
  Account a = NewAccount();
  EXPECT_EQ(a.BoxSecret.size(), 32u);
  EXPECT_EQ(a.Notify.size(), 32u);
  EXPECT_TRUE(a.ReadReceipts);
  EXPECT_TRUE(a.Primary());
  Result<Secret> out = MarshalAccount(a);
  ASSERT_TRUE(out);
  const std::string text = Text(*out);
  const std::string key = Base64(a.Me->Marshal());
  // The key fields are taken from the account itself, so the expected text holds whatever
  // NewAccount put in them. Member order and the null lists are fixed here.
  EXPECT_EQ(text, R"({"me":")" + key + R"(","box":")" + Base64(a.BoxSecret) + R"(","notify":")" + Base64(a.Notify) +
                      R"(","name":"","contacts":null,"invites":null,"read_receipts":true})");

  // Empty lists read as none; members of other builds are ignored; names
  // match without regard to case.
  std::string other = text.substr(0, text.size() - 1) + R"(,"future":{"x":[1]},"Name":"Anna"})";
  // The searched text is 15 characters long, the length given to replace. Above, the closing brace
  // was cut off so that the extra members could be appended; "Name" comes after "name" and wins.
  size_t at = other.find("\"contacts\":null");
  other.replace(at, 15, "\"contacts\":[]");
  Result<Account> b = UnmarshalAccount(AsBytes(other));
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->Name, "Anna");
  EXPECT_TRUE(b->Contacts.empty());
  EXPECT_EQ(b->Me->Bundle(), a.Me->Bundle());
  EXPECT_EQ(Base64(b->BoxSecret), Base64(a.BoxSecret));
  EXPECT_EQ(b->MyBox(), a.MyBox());
  Result<Secret> again = MarshalAccount(*b);
  ASSERT_TRUE(again);
  // The unknown member is gone, the empty list is null again and the new name sits under the
  // lower-case key.
  EXPECT_EQ(Text(*again), R"({"me":")" + key + R"(","box":")" + Base64(a.BoxSecret) + R"(","notify":")" +
                              Base64(a.Notify) + R"(","name":"Anna","contacts":null,"invites":null,"read_receipts":true})");
}

TEST(Account, OldKeyFileLoadsUpgraded) {
  Bytes old(64);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i + 1);
  const std::string text = R"({"me":")" + Base64(old) + R"(","box":"","notify":"","name":"","contacts":null,)"
                           R"("invites":null,"read_receipts":false})";
  Result<Account> a = UnmarshalAccount(AsBytes(text));
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_TRUE(a->Me->Upgraded());
  EXPECT_EQ(a->Me->Bundle().PQ.size(), 1952u);
  // The upgrade lasts only if it is saved: the second load must find the same bundle and no longer
  // report an upgrade.
  Result<Secret> out = MarshalAccount(*a);
  ASSERT_TRUE(out);
  Result<Account> b = UnmarshalAccount(*out);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->Me->Upgraded());
  EXPECT_EQ(b->Me->Bundle(), a->Me->Bundle());
}

TEST(Account, DamagedRecordsGiveTheirErrors) {
  EXPECT_FALSE(UnmarshalAccount(AsBytes("{")));
  EXPECT_FALSE(UnmarshalAccount(AsBytes(R"({"contacts":{}})")));
  // A key file of the wrong length is the identity's error.
  Result<Account> bad = UnmarshalAccount(AsBytes(R"({"me":"AQID"})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(i18n::E("err.core.badKeyFile")));
  // With nothing set, unlike the result of NewAccount, there is no identity to write, so writing
  // must fail.
  Account none;
  EXPECT_FALSE(MarshalAccount(none));
}

TEST(Account, ContactsByIDAndRemove) {
  Account a;
  // The first ID appears twice, and each name is the contact's index at insertion. Lookup must
  // give the first match, "0", while Remove must drop both "0" and "2" and keep the order of the
  // rest.
  for (const char* id : {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "aaaaaaaaaaaaaaaa", "cccccccccccccccc"}) {
    auto c = std::make_shared<Contact>();
    c->ID = id;
    c->Name = std::to_string(a.Contacts.size());
    a.Contacts.push_back(c);
  }
  ASSERT_TRUE(a.ContactByID("aaaaaaaaaaaaaaaa"));
  EXPECT_EQ(a.ContactByID("aaaaaaaaaaaaaaaa")->Name, "0");
  EXPECT_EQ(a.ContactByID("dddddddddddddddd"), nullptr);
  a.Remove("dddddddddddddddd");
  EXPECT_EQ(a.Contacts.size(), 4u);
  a.Remove("aaaaaaaaaaaaaaaa");
  ASSERT_EQ(a.Contacts.size(), 2u);
  EXPECT_EQ(a.Contacts[0]->Name, "1");
  EXPECT_EQ(a.Contacts[1]->Name, "3");
}

TEST(Account, BoxAddr) {
  Secret secret(Bytes(32, 7));
  // The address is the SHA-256 of the label followed by the secret. Changing the label or the
  // order would change the address of each existing secret.
  auto want = crypto::Sha256({AsBytes("zelvo-box-v1"), Bytes(32, 7)});
  EXPECT_EQ(BoxAddr(secret), Bytes(want.begin(), want.end()));
  Account a;
  a.BoxSecret = secret;
  EXPECT_EQ(a.MyBox(), BoxAddr(secret));
}

}  // namespace
}  // namespace zelvo::core
