// The key set of one group-call room and the group-call bodies.
#include "core/groups/gcallkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/chat_fixtures.h"
#include "core/errors.h"
#include "core/ids.h"

namespace zelvo::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kRoom = "00112233445566778899aabbccddeeff";
const std::string kGroup = "ffeeddccbbaa99887766554433221100";
using testing::kT0;
// Must differ from the default peers 3 and 5, because the key set drops its own KID from the
// peers.
constexpr int64_t kOwnKID = 7;

// Unwraps the result directly, so it is meant for arguments that creation accepts. The peers may
// still be untidy, as they are cleaned and not refused.
GroupCallKeys keys(std::vector<int64_t> peers = {3, 5}) { return NewGroupCallKeys(kRoom, kOwnKID, peers).value(); }

TEST(GroupCallKeys, Creation) {
  // The values lie just outside the valid range of 1 to 65535, plus a negative one. A bad own KID
  // fails creation, whereas a bad peer KID is merely dropped.
  for (int64_t kid : {0, 65536, -1}) {
    Result<GroupCallKeys> r = NewGroupCallKeys(kRoom, kid, {});
    ASSERT_FALSE(r) << kid;
    EXPECT_TRUE(r.error().Is(ErrBadCall())) << kid;
  }
  // A room ID one character short, one of the right length with a character that is not a hex
  // digit, and an empty one.
  for (std::string room : {kRoom.substr(1), std::string("x") + kRoom.substr(1), std::string()}) {
    Result<GroupCallKeys> r = NewGroupCallKeys(room, 1, {});
    ASSERT_FALSE(r) << room;
    EXPECT_TRUE(r.error().Is(ErrBadCall())) << room;
  }
  // Uses the largest valid KID as its own. From the list, 0, 70000 and -2 are out of range, 65535
  // is the own KID and the second 5 is a repeat, which leaves 3 and 5 in ascending order.
  Result<GroupCallKeys> k = NewGroupCallKeys(kRoom, 65535, {5, 3, 5, 0, 70000, 65535, -2});
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Room(), kRoom);
  EXPECT_EQ(k->KID(), 65535);
  EXPECT_EQ(k->Ver(), 1);
  EXPECT_EQ(k->Send().size(), 32u);
  EXPECT_THAT(k->Peers(), ElementsAre(3, 5));
  EXPECT_THAT(k->Bound(), IsEmpty());

  // Cleaning drops the own KID, repeats and values out of range.
  EXPECT_THAT(keys({5, 3, 5, 0, 70000, kOwnKID}).Peers(), ElementsAre(3, 5));
}

TEST(GroupCallKeys, RekeyNeeded) {
  EXPECT_FALSE(RekeyNeeded({3, 5}, {5, 3}));
  EXPECT_FALSE(RekeyNeeded({3, 5, 5}, {5, 3}));
  EXPECT_FALSE(RekeyNeeded({}, {}));
  EXPECT_TRUE(RekeyNeeded({3, 5}, {3, 5, 9}));
  EXPECT_TRUE(RekeyNeeded({3, 5}, {3}));
  // The counts are equal here, so comparing sizes would not be enough; the members themselves have
  // to be compared.
  EXPECT_TRUE(RekeyNeeded({3, 5}, {3, 6}));
}

TEST(GroupCallKeys, PeersComingAndGoingRenewTheSendKey) {
  GroupCallKeys k = keys({3, 5});
  const Secret first = k.Send();

  // The peers are compared as a set, so a new order or a repeat keeps both the key and its
  // version.
  EXPECT_FALSE(k.SetPeers({5, 3, 3}));  // same set
  EXPECT_EQ(k.Ver(), 1);
  EXPECT_TRUE(ConstantTimeEqual(k.Send(), first));

  ASSERT_TRUE(k.Bind(3, "bob"));
  ASSERT_TRUE(k.Bind(5, "carol"));
  ASSERT_TRUE(k.SetRecv(5, 1, Bytes(32, 5), "carol"));
  EXPECT_TRUE(k.SetPeers({3, 5, 9}));  // a peer joins
  EXPECT_EQ(k.Ver(), 2);
  EXPECT_FALSE(ConstantTimeEqual(k.Send(), first));
  // A newcomer renews the send key but must not disturb the bindings of those who stay.
  EXPECT_THAT(k.Bound(), ElementsAre(3, 5));

  // The send key is renewed on leaving as well, so the one in use is no longer the one from
  // carol's time in the room.
  EXPECT_TRUE(k.SetPeers({9, 3}));  // carol leaves: her binding and key go
  EXPECT_EQ(k.Ver(), 3);
  EXPECT_THAT(k.Peers(), ElementsAre(3, 9));
  EXPECT_THAT(k.Bound(), ElementsAre(3));
  EXPECT_FALSE(k.Recv(5).Found);
  EXPECT_EQ(k.Who(5), "");

  const Secret before = k.Send();
  // Renews the key without a change of peers. The returned secret is the one now used for sending.
  Secret made = k.NewSendKey();
  EXPECT_EQ(k.Ver(), 4);
  EXPECT_TRUE(ConstantTimeEqual(made, k.Send()));
  EXPECT_FALSE(ConstantTimeEqual(made, before));
}

TEST(GroupCallKeys, TheFirstBindingWins) {
  GroupCallKeys k = keys();
  // Refused are KIDs out of range, the own KID and an empty member name, and none of them leaves a
  // binding behind.
  EXPECT_FALSE(k.Bind(0, "bob"));
  EXPECT_FALSE(k.Bind(65536, "bob"));
  EXPECT_FALSE(k.Bind(kOwnKID, "bob"));
  EXPECT_FALSE(k.Bind(3, ""));
  EXPECT_THAT(k.Bound(), IsEmpty());

  EXPECT_TRUE(k.Bind(3, "alice"));
  EXPECT_FALSE(k.Bind(3, "bob"));
  EXPECT_EQ(k.Who(3), "alice");
  // Repeating the same binding succeeds, so a caller may bind again without checking first; only a
  // different member is turned down.
  EXPECT_TRUE(k.Bind(3, "alice"));

  // Rebinding goes through Forget.
  k.Forget(3);
  k.Forget(4);  // unbound: ignored
  EXPECT_EQ(k.Who(3), "");
  EXPECT_TRUE(k.Bind(3, "bob"));
  EXPECT_EQ(k.Who(3), "bob");
}

TEST(GroupCallKeys, ReceivedKeysOnlyMoveForward) {
  GroupCallKeys k = keys();
  const Bytes v2(32, 2), v3(32, 3), v1(32, 1);
  // A key is accepted only from the member its KID is bound to, so Bind has to come before
  // SetRecv.
  EXPECT_FALSE(k.SetRecv(3, 2, v2, "alice"));  // not bound yet
  ASSERT_TRUE(k.Bind(3, "alice"));
  EXPECT_FALSE(k.Recv(3).Found);  // bound without a key

  EXPECT_FALSE(k.SetRecv(3, 2, v2, "bob"));  // another member
  EXPECT_FALSE(k.SetRecv(3, 2, v2, ""));
  // Versions start at 1, and a key must have exactly 32 bytes; 31 and 33 are both refused.
  EXPECT_FALSE(k.SetRecv(3, 0, v2, "alice"));
  EXPECT_FALSE(k.SetRecv(3, 2, Bytes(31, 2), "alice"));
  EXPECT_FALSE(k.SetRecv(3, 2, Bytes(33, 2), "alice"));
  EXPECT_TRUE(k.SetRecv(3, 2, v2, "alice"));
  // The same version with another key is refused too: a later version is the only way to replace a
  // key once it is stored.
  EXPECT_FALSE(k.SetRecv(3, 2, v3, "alice"));
  EXPECT_FALSE(k.SetRecv(3, 1, v1, "alice"));
  GroupCallKeys::Received r = k.Recv(3);
  ASSERT_TRUE(r.Found);
  EXPECT_EQ(r.Ver, 2);
  EXPECT_TRUE(ConstantTimeEqual(r.Key, v2));

  EXPECT_TRUE(k.SetRecv(3, 3, v3, "alice"));
  r = k.Recv(3);
  EXPECT_EQ(r.Ver, 3);
  EXPECT_TRUE(ConstantTimeEqual(r.Key, v3));
  EXPECT_FALSE(k.Recv(9).Found);
}

TEST(GroupCallKeys, WipeDestroysEveryKey) {
  GroupCallKeys k = keys({3, 5});
  // Raises the version to 2, so the check after the wipe can tell a kept version from one reset to
  // 1.
  ASSERT_TRUE(k.SetPeers({3, 5, 9}));
  ASSERT_TRUE(k.Bind(3, "alice"));
  ASSERT_TRUE(k.SetRecv(3, 1, Bytes(32, 1), "alice"));

  k.Wipe();
  EXPECT_FALSE(k.Recv(3).Found);
  EXPECT_THAT(k.Bound(), IsEmpty());
  EXPECT_THAT(k.Peers(), IsEmpty());
  EXPECT_TRUE(k.Send().empty());
  // Wiping removes the keys, peers and bindings, but the room, the own KID and the version remain
  // readable.
  EXPECT_EQ(k.KID(), kOwnKID);
  EXPECT_EQ(k.Ver(), 2);
  EXPECT_EQ(k.Room(), kRoom);
}

TEST(GroupCallBodies, EachBodyPassesValidation) {
  GroupCallKeys k = keys();
  const std::string seat = "0123456789abcdef0123456789abcdef";
  const Body bodies[] = {k.KeyBody(kGroup, UnixMillis(kT0)), k.JoinBody(kGroup, seat, UnixMillis(kT0)),
                         k.JoinBody(kGroup, "", UnixMillis(kT0)), GroupRing(kGroup, kRoom, "video", UnixMillis(kT0)),
                         GroupEnd(kGroup, kRoom, UnixMillis(kT0))};
  for (const Body& b : bodies) {
    EXPECT_TRUE(b.Validate()) << b.T;
    EXPECT_TRUE(validID(b.ID)) << b.T;
    EXPECT_EQ(b.At, kT0) << b.T;
    EXPECT_EQ(b.G, kGroup) << b.T;
    ASSERT_TRUE(b.GCall) << b.T;
  }
  EXPECT_NE(bodies[0].ID, bodies[1].ID);

  EXPECT_EQ(bodies[0].T, "gkey");
  // Whole GroupCall values are compared, so a field that does not belong to this kind of body
  // would fail the test if it were filled in.
  EXPECT_EQ(*bodies[0].GCall, (GroupCall{.Room = kRoom, .KID = kOwnKID, .Key = ToBytes(k.Send().view()), .Ver = 1}));
  EXPECT_EQ(bodies[1].T, "gjoin");
  EXPECT_EQ(*bodies[1].GCall, (GroupCall{.Room = kRoom, .KID = kOwnKID, .Seat = seat}));
  EXPECT_EQ(*bodies[2].GCall, (GroupCall{.Room = kRoom, .KID = kOwnKID}));
  EXPECT_EQ(bodies[3].T, "gcall");
  EXPECT_EQ(*bodies[3].GCall, (GroupCall{.Room = kRoom, .Kind = "video", .Op = "ring"}));
  EXPECT_EQ(*bodies[4].GCall, (GroupCall{.Room = kRoom, .Op = "end"}));

  // A body made before a new send key keeps the key it was made with.
  const Bytes sent = bodies[0].GCall->Key;
  k.NewSendKey();
  EXPECT_EQ(bodies[0].GCall->Key, sent);
  // A body built after the renewal carries the new version, while the earlier one keeps its old
  // key.
  EXPECT_EQ(k.KeyBody(kGroup, UnixMillis(kT0)).GCall->Ver, 2);
}

}  // namespace
}  // namespace zelvo::core
