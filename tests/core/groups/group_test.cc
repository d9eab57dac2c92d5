// The group records: lookups, the tie-break hash and the JSON form.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/account_fixtures.h"
#include "core/groups/group.h"

namespace zelvo::core {
namespace {

using namespace testing;

TEST(GroupLookups, MembersAndAdmins) {
  GroupState s = State();  // admin DH 0x11.., member DH 0x21..
  ASSERT_NE(FindMember(&s, Fill(0x21, 32)), nullptr);
  EXPECT_EQ(FindMember(&s, Fill(0x21, 32)), &s.Members[1]);
  EXPECT_EQ(FindMember(&s, Fill(0x21, 31)), nullptr);  // a short key never matches
  EXPECT_EQ(FindMember(&s, Fill(0x10, 32)), nullptr);  // a Sign key is no DH key
  EXPECT_EQ(FindMember(nullptr, Fill(0x11, 32)), nullptr);
  EXPECT_TRUE(IsAdmin(&s, Fill(0x11, 32)));
  EXPECT_FALSE(IsAdmin(&s, Fill(0x21, 32)));
  EXPECT_FALSE(IsAdmin(&s, Fill(0x31, 32)));
  EXPECT_FALSE(IsAdmin(nullptr, Fill(0x11, 32)));
  EXPECT_FALSE(Clone(nullptr).has_value());
  EXPECT_EQ(Clone(&s), s);

  // The first admin goes by key, not by member order.
  GroupState t = State();
  t.Members = {Mem(0x8F, true), Mem(0x50, false), Mem(0x0F, true)};  // DH keys 0x90.., 0x51.., 0x10..
  EXPECT_EQ(FirstAdmin(t), Fill(0x10, 32));
  EXPECT_TRUE(hasAdmin(t));
  for (Member& m : t.Members) m.Admin = false;
  EXPECT_TRUE(FirstAdmin(t).empty());
  EXPECT_FALSE(hasAdmin(t));

  remove(t, Fill(0x51, 32));
  ASSERT_EQ(t.Members.size(), 2u);
  EXPECT_EQ(t.Members[0].DH, Fill(0x90, 32));
  EXPECT_EQ(t.Members[1].DH, Fill(0x10, 32));
  remove(t, Fill(0x51, 32));  // not there: nothing changes
  EXPECT_EQ(t.Members.size(), 2u);
}

// The expected digests were worked out by hand with Python's hashlib, byte
// string by byte string:
//   L = lambda b: struct.pack('>Q', len(b)) + b
//   member = L(sign) + L(dh) + L(box) + L(notify) + L(host) + L(name)
//            + bytes([admin]) + struct.pack('>q', added)
//   data = b'zelvo-gstate-v1' + L(id) + L(name) + struct.pack('>q', ver)
//          + struct.pack('>Q', count) + member0 + member1
//   hashlib.sha256(data).hexdigest()
// with the keys of Mem(tag) being 32 bytes of tag, tag+1, tag+2 and tag+3.
// The first input is 468 bytes long, the second 491.
TEST(GroupHash, KnownDigests) {
  GroupState s = State();
  EXPECT_EQ(Hex(stateHash(s)), "f09ea6c1758e5993d305afef1d99c5bbd3d045c51496c051ae180dd51750bd57");

  GroupState t = State("00112233445566778899AABBCCDDEEFF");
  t.Name = "Друзья";
  t.Ver = 7;
  t.Members[1].Host = "relay.example:8443";
  t.Members[1].Name = "Ива";
  t.Members[1].Added = 0;
  t.Timer = 86400;  // not part of the digest
  EXPECT_EQ(Hex(stateHash(t)), "dd8bb4a75a6f3c26c6017aa299d8fc0c9e8f6a5b54ee2f68d0659b9ee30a5ebf");
}

TEST(GroupHash, EveryHashedFieldCounts) {
  const auto base = stateHash(State());
  struct Case {
    const char* name;
    void (*change)(GroupState&);
  };
  const Case cases[] = {
      {"ID case", [](GroupState& s) { s.ID = "00112233445566778899AABBCCDDEEFF"; }},
      {"name", [](GroupState& s) { s.Name = "Friend"; }},
      {"version", [](GroupState& s) { s.Ver = 2; }},
      {"member order", [](GroupState& s) { std::swap(s.Members[0], s.Members[1]); }},
      {"sign", [](GroupState& s) { s.Members[1].Sign[31] ^= 1; }},
      {"box", [](GroupState& s) { s.Members[1].Box[0] ^= 1; }},
      {"notify", [](GroupState& s) { s.Members[1].Notify[5] ^= 1; }},
      {"host", [](GroupState& s) { s.Members[1].Host = "h"; }},
      {"member name", [](GroupState& s) { s.Members[1].Name = "Membe"; }},
      {"admin", [](GroupState& s) { s.Members[1].Admin = true; }},
      {"added", [](GroupState& s) { s.Members[1].Added += 1; }},
      // Lengths keep the fields apart: the same bytes split differently.
      {"host and name split", [](GroupState& s) { s.Members[1].Host = "M", s.Members[1].Name = "ember"; }},
  };
  for (const Case& c : cases) {
    GroupState s = State();
    c.change(s);
    EXPECT_NE(stateHash(s), base) << c.name;
  }
  GroupState timer = State();
  timer.Timer = 30;
  EXPECT_EQ(stateHash(timer), base);
}

TEST(GroupRecords, Json) {
  GroupState s = State();
  s.Members.resize(1);
  s.Members[0].Sign = Fill(1, 2);
  s.Members[0].DH = Fill(2, 2);
  s.Members[0].Box = Fill(3, 2);
  s.Members[0].Notify = Fill(4, 2);
  const std::string member =
      R"({"sign":"AQE=","dh":"AgI=","box":"AwM=","notify":"BAQ=","name":"Member","admin":true,"added":1700000000})";
  const std::string state =
      R"({"id":"00112233445566778899aabbccddeeff","name":"Friends","ver":1,"members":[)" + member + R"(],"timer":0})";
  EXPECT_EQ(json::Encode(s), state);
  EXPECT_EQ(json::Decode<GroupState>(state).value(), s);

  // Host appears when set; admin and host are the only fields left out.
  Member m = s.Members[0];
  m.Admin = false;
  m.Name.clear();
  m.Host = "relay.example";
  EXPECT_EQ(json::Encode(m),
            R"({"sign":"AQE=","dh":"AgI=","box":"AwM=","notify":"BAQ=","host":"relay.example","name":"","added":1700000000})");

  EXPECT_EQ(json::Encode(GroupMeta{}), "{}");
  EXPECT_EQ(json::Encode(GroupMeta{Fill(5, 2), s}), R"({"by":"BQU=","prev":)" + state + "}");
  EXPECT_EQ(json::Encode(GroupOut{s, {}}), R"({"state":)" + state + "}");
  EXPECT_EQ(json::Encode(GroupOut{s, {s.Members[0]}}), R"({"state":)" + state + R"(,"extra":[)" + member + "]}");
  EXPECT_EQ(json::Encode(GroupIntro{Fill(6, 2), "ZL2:x"}), R"({"to":"BgY=","invite":"ZL2:x"})");
  EXPECT_EQ(json::Decode<GroupIntro>(R"({"to":"BgY=","invite":"ZL2:x","more":1})").value(),
            (GroupIntro{Fill(6, 2), "ZL2:x"}));
}

}  // namespace
}  // namespace zelvo::core
