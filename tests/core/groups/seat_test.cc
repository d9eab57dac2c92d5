// Seat tags: which member a group-call key ID belongs to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/groups/gcall.h"
#include "core/ids.h"

namespace zelvo::core {
namespace {

const std::string kTaggedRoom = "00112233445566778899aabbccddeeff";
const std::string kSeat = "0123456789abcdef0123456789abcdef";
const std::string kSeat2 = "fedcba9876543210fedcba9876543210";

Bytes dhKey() {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);  // 00 01 .. 1f
  return k;
}

// Worked out step by step with Python's hashlib, from the tag's definition:
//   room = b"00112233445566778899aabbccddeeff"; dh = bytes(range(32))
//   hashlib.sha256(b"zelvo-seat-v1" + b"\x00" + room + dh).hexdigest()[:32]
//   hashlib.sha256(b"zelvo-seat-v2" + b"\x00" + room + dh + b"\x00" + seat).hexdigest()[:32]
// with seat = b"0123456789abcdef0123456789abcdef" and, for the second,
// b"fedcba9876543210fedcba9876543210".
constexpr const char* kTagV1 = "61b4c7f138b474f991b6ed163dc6ea0c";
constexpr const char* kTagV2 = "8c2bcf52d6d8332da046522ff0620292";
constexpr const char* kTagV2Seat2 = "cc21cde3497f5813836188d00cb06956";

TEST(SeatTag, KnownValues) {
  EXPECT_EQ(SeatTag(kTaggedRoom, dhKey()), kTagV1);
  EXPECT_EQ(SeatTagV2(kTaggedRoom, dhKey(), kSeat), kTagV2);
  EXPECT_EQ(SeatTagV2(kTaggedRoom, dhKey(), kSeat2), kTagV2Seat2);
  EXPECT_EQ(ClaimTag(kTaggedRoom, dhKey(), ""), kTagV1);
  EXPECT_EQ(ClaimTag(kTaggedRoom, dhKey(), kSeat), kTagV2);
  EXPECT_NE(SeatTag(NewRoom(), dhKey()), kTagV1);
}

TEST(SeatTag, SeatsAndRooms) {
  EXPECT_TRUE(SeatOK(kSeat));
  EXPECT_TRUE(SeatOK(NewSeat()));
  EXPECT_TRUE(validID(NewRoom()));
  EXPECT_NE(NewSeat(), NewSeat());
  EXPECT_FALSE(SeatOK("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(SeatOK(kSeat.substr(1)));
  EXPECT_FALSE(SeatOK(kSeat + "0"));
  EXPECT_FALSE(SeatOK("0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(SeatOK(""));
}

// Bob and Carol claim seats; Dave's devices both hold the same version-1
// tag, being one account.
TEST(SeatTag, OwnerOfAKeyID) {
  const Bytes bob(32, 0xB0), carol(32, 0xC0), dave(32, 0xD0);
  const std::vector<SeatClaim> claims = {
      {"bob", bob, kSeat},
      {"carol", carol, ""},
      {"dave", dave, ""},
      {"dave", dave, ""},
      {"mallory", Bytes(31, 0xEE), ""},
  };
  EXPECT_EQ(SeatOwner(kTaggedRoom, SeatTagV2(kTaggedRoom, bob, kSeat), claims), "bob");
  EXPECT_EQ(SeatOwner(kTaggedRoom, SeatTag(kTaggedRoom, carol), claims), "carol");
  EXPECT_EQ(SeatOwner(kTaggedRoom, SeatTag(kTaggedRoom, dave), claims), "dave");
  // Bob's version-1 tag is not what he claimed; another room's tag fits nobody.
  EXPECT_EQ(SeatOwner(kTaggedRoom, SeatTag(kTaggedRoom, bob), claims), "");
  EXPECT_EQ(SeatOwner(kTaggedRoom, SeatTag(NewRoom(), carol), claims), "");
  EXPECT_EQ(SeatOwner(kTaggedRoom, "", claims), "");

  // Two members whose claims give the same tag: the KID is nobody's.
  const std::vector<SeatClaim> clash = {{"carol", carol, ""}, {"eve", carol, ""}};
  EXPECT_EQ(SeatOwner(kTaggedRoom, SeatTag(kTaggedRoom, carol), clash), "");
}

TEST(SeatTagDeathTest, OwnKeyOfTheWrongLength) {
  EXPECT_DEATH(SeatTag(kTaggedRoom, Bytes(31, 1)), "нужен ключ 32 байта");
}

}  // namespace
}  // namespace zelvo::core
