// The main device's own list: the first list, linking, unlinking and
// renewal, the refusals that leave the account as it was, the linked
// device's side, and a contact taking each list the phone issues.
#include "core/devices/owndevices.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/account/open.h"
#include "core/account/seal.h"
#include "core/account_fixtures.h"
#include "core/devices/devices_fixture.h"
#include "core/devices/devroute.h"
#include "core/devices/devsign.h"
#include "core/devices/steps.h"
#include "core/errors.h"
#include "core/seal_fixture.h"

namespace zelvo::core {
namespace {

using testing::kT;
using testing::LinkNew;
using testing::Stored;

// The phone's clock in milliseconds serves as both the version and the issue time, so a first list
// made at kT carries kT twice. The call also creates the account's own contact, which later holds
// the list and the linked devices' records.
TEST(EnsureDevices, FirstListOnceThenTheSame) {
  Account phone = NewAccount();
  EXPECT_EQ(MyDevices(phone), nullptr);
  Ensured e = EnsureDevices(phone, kT);
  ASSERT_NE(e.list, nullptr);
  EXPECT_TRUE(e.issued);
  EXPECT_EQ(e.list->Ver, kT.count());
  EXPECT_EQ(e.list->At, kT.count());
  ASSERT_EQ(e.list->Devs.size(), 1u);
  const Device& main = e.list->Devs[0];
  EXPECT_EQ(main.ID, DevID{0});
  EXPECT_EQ(main.Kind, 0);
  EXPECT_EQ(main.Name, "");
  EXPECT_EQ(main.Box, phone.MyBox());
  // The published KEM key must be the one the account can decapsulate with, so the entry is
  // compared with the key pair devKEMKey gives for the same account.
  EXPECT_EQ(main.KEM, devKEMKey(phone)->EncapsulationKey().Bytes());
  // The list is checked against the account's identity bundle, the same keys a contact holds for
  // it.
  EXPECT_TRUE(Check(*e.list, IDBundle(phone)));
  // The own contact stands for the account itself: its peer keys are the account's own, and it
  // starts at Trust 1 and at the current protocol level.
  const Contact& own = *phone.Own;
  EXPECT_EQ(own.ID, "own");
  EXPECT_EQ(own.Peer, phone.Me->Bundle());
  EXPECT_EQ(own.Trust, 1);
  EXPECT_EQ(own.PeerLv, kProtocolLevel);

  // A clock five seconds later must not lead to a new version. The pointer comparison shows that
  // the held list itself is returned, and the JSON comparison that nothing else moved.
  const std::string before = Stored(phone);
  Ensured again = EnsureDevices(phone, kT.Plus(5000));
  EXPECT_FALSE(again.issued);
  EXPECT_EQ(again.list, MyDevices(phone));
  EXPECT_EQ(Stored(phone), before);
}

// A new version is the clock or the last version plus one, whichever is higher. Three lists at the
// same millisecond therefore get kT, kT+1 and kT+2, and the link at kT+60000 takes the clock
// because it is above kT+3.
TEST(LinkDevice, VersionsGrowAndTheMainEntryStays) {
  Account phone = NewAccount();
  EnsureDevices(phone, kT);
  Account d1 = LinkNew(phone, 7, kT);  // the same millisecond as the first list
  EXPECT_EQ(MyDevices(phone)->Ver, kT.count() + 1);
  Account d2 = LinkNew(phone, 9, kT);
  const DeviceList& l = *MyDevices(phone);
  EXPECT_EQ(l.Ver, kT.count() + 2);
  ASSERT_EQ(l.Devs.size(), 3u);
  EXPECT_EQ(l.Devs[1].ID, DevID{7});
  EXPECT_EQ(l.Devs[2].ID, DevID{9});
  EXPECT_EQ(l.Devs[0].At, kT.count());
  // A later link: the version follows the clock, the main entry keeps its time.
  Account d3 = LinkNew(phone, 11, kT.Plus(60000));
  EXPECT_EQ(MyDevices(phone)->Ver, kT.count() + 60000);
  EXPECT_EQ(MyDevices(phone)->Devs[0].At, kT.count());
  // The phone keeps every linked device's mailbox secret in its own contact, under that device's
  // ID. It needs the secret later, when unlinking or renewal hands it back. The address derived
  // from it must be the mailbox the device uses.
  EXPECT_EQ(phone.Own->Sess.at(DevID{9}).BoxSec.view().size(), 32u);
  EXPECT_EQ(BoxAddr(phone.Own->Sess.at(DevID{9}).BoxSec.view()), d2.MyBox());
}

// Each case spoils one property of an otherwise acceptable device, or its secret, and expects the
// same error with the stored account unchanged.
TEST(LinkDevice, RefusalsChangeNothing) {
  testing::Pair p = testing::NewPair();
  Account& phone = p.alice;
  // Bob's record gets a linked device with keys filled from 0x60, so that a case below can offer a
  // key already used by a contact's second device.
  p.bob_at_alice->Devs = testing::SignedList(p.bob, 1, {testing::Linked(3, 0x60)});
  Account d7 = LinkNew(phone, 7, kT);
  Account fresh = NewAccount();
  fresh.DevID = DevID{8};
  // The unspoiled entry is also linked at the very end. That success proves each refusal comes
  // from the edit alone and not from a flaw in the starting device.
  const Device good = ThisDevice(fresh, "Laptop", kKindDesktop, kT);
  const Secret& secret = fresh.BoxSecret;

  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the pair and device 7 are
    // handed in as arguments.
    void (*edit)(Device&, Secret&, const testing::Pair&, const Account& d7);
  };
  const Case cases[] = {
      {"kind 0", [](Device& d, Secret&, const testing::Pair&, const Account&) { d.Kind = 0; }},
      {"ID 0", [](Device& d, Secret&, const testing::Pair&, const Account&) { d.ID = DevID{0}; }},
      {"a mailbox not of the secret", [](Device& d, Secret&, const testing::Pair&, const Account&) { d.Box[0] ^= 1; }},
      {"a 31-byte secret", [](Device&, Secret& s, const testing::Pair&, const Account&) { s = Secret(Bytes(31, 1)); }},
      {"a bad name", [](Device& d, Secret&, const testing::Pair&, const Account&) { d.Name = "Laptop "; }},
      {"the phone's own key", [](Device& d, Secret&, const testing::Pair& p, const Account&) {
         d.DH = p.alice.Me->Bundle().DH;
       }},
      {"a contact's identity key", [](Device& d, Secret&, const testing::Pair& p, const Account&) {
         d.DH = p.bob.Me->Bundle().DH;
       }},
      {"a contact's linked device's key", [](Device& d, Secret&, const testing::Pair&, const Account&) {
         d.DH = testing::Fill(0x60, 32);
       }},
      {"an own device's key", [](Device& d, Secret&, const testing::Pair&, const Account& d7) {
         d.DH = d7.Me->Bundle().DH;
       }},
      {"an ID already listed", [](Device& d, Secret&, const testing::Pair&, const Account&) { d.ID = DevID{7}; }},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case keep one edit from leaking into the next.
    Device d = good;
    Secret s = secret;
    c.edit(d, s, p, d7);
    const std::string before = Stored(phone);
    Result<DeviceList> r = LinkDevice(phone, d, s, kT.Plus(1));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Is(ErrDevList())) << c.name;
    EXPECT_EQ(Stored(phone), before) << c.name;
  }
  // The untouched device still links after ten refusals, so they left nothing behind that blocks
  // it.
  EXPECT_TRUE(LinkDevice(phone, good, secret, kT.Plus(1)));
}

// A stored own list (a damaged account file) whose version is already the
// highest a list may carry, or the top of the 64-bit range: no new list can
// follow it, and every operation that would issue one is refused without
// overflowing or changing the account.
TEST(OwnDevices, NoListAfterAStoredVersionAtTheTop) {
  // The next version would have to be at least one above the stored one. For kMaxListVer that
  // exceeds the limit, and for the largest int64_t the addition itself would overflow, so the
  // limit must be tested before adding.
  for (int64_t ver : {kMaxListVer, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(ver);
    Account phone = NewAccount();
    Account d7 = LinkNew(phone, 7, kT);
    phone.Own->Devs->Ver = ver;
    Account fresh = NewAccount();
    fresh.DevID = DevID{8};
    const Device d8 = ThisDevice(fresh, "Laptop", kKindDesktop, kT);
    // One snapshot covers all three operations: linking, unlinking and renewal each issue a new
    // list, so each must find the version exhausted before it touches sessions or devices.
    const std::string before = Stored(phone);

    Result<DeviceList> linked = LinkDevice(phone, d8, fresh.BoxSecret, kT.Plus(1));
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().Is(ErrDevList()));
    Result<Unlinking> unlinked = UnlinkDevice(phone, DevID{7}, kT.Plus(1));
    ASSERT_FALSE(unlinked);
    EXPECT_TRUE(unlinked.error().Is(ErrDevList()));
    Result<Renewed> renewed = RenewDevices(phone, kT.Plus(1));
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(renewed.error().Is(ErrDevList()));
    EXPECT_EQ(Stored(phone), before);
  }
}

// The limit of nine counts the main device, which leaves room for eight linked ones, here IDs 1 to
// 8. The next one is a proper device, and its refusal has an error of its own, ErrDevFull, so a
// full list can be told from a bad entry.
TEST(LinkDevice, NineDevicesAndNoTenth) {
  Account phone = NewAccount();
  std::vector<Account> linked;
  for (uint64_t id = 1; id <= 8; ++id) linked.push_back(LinkNew(phone, id, kT));
  EXPECT_EQ(MyDevices(phone)->Devs.size(), 9u);
  const std::string before = Stored(phone);
  Account ninth = NewAccount();
  ninth.DevID = DevID{9};
  Result<DeviceList> r = LinkDevice(phone, ThisDevice(ninth, "Ninth", kKindBrowser, kT), ninth.BoxSecret, kT);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrDevFull()));
  EXPECT_EQ(Stored(phone), before);
}

TEST(UnlinkDevice, RemovesTheDeviceAndGivesItsMailbox) {
  Account phone = NewAccount();
  // Before any list exists there is nothing to remove from, so both the main device and an unknown
  // ID are refused.
  for (DevID id : {DevID{0}, DevID{7}}) {  // without an own list
    Result<Unlinking> r = UnlinkDevice(phone, id, kT);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrDevList()));
  }
  Account d7 = LinkNew(phone, 7, kT);
  Account d9 = LinkNew(phone, 9, kT);
  // With a list in place, ID 0 is still refused because the main device cannot be unlinked, and ID
  // 8 because it was never linked.
  for (DevID id : {DevID{0}, DevID{8}}) {
    const std::string before = Stored(phone);
    Result<Unlinking> r = UnlinkDevice(phone, id, kT.Plus(1));
    ASSERT_FALSE(r) << id.v;
    EXPECT_TRUE(r.error().Is(ErrDevList()));
    EXPECT_EQ(Stored(phone), before);
  }
  Result<Unlinking> r = UnlinkDevice(phone, DevID{7}, kT.Plus(1));
  ASSERT_TRUE(r) << r.error().Message();
  // The mailbox secret is returned because the phone's record of device 7 is erased by the same
  // call.
  EXPECT_EQ(ToBytes(r->box.view()), ToBytes(d7.BoxSecret.view()));
  ASSERT_EQ(r->list.Devs.size(), 2u);
  // Device 9 moves up from index 2 to index 1, so entries must be found by ID and not by a
  // remembered position.
  EXPECT_EQ(r->list.Devs[1].ID, DevID{9});
  EXPECT_EQ(r->list, *MyDevices(phone));
  EXPECT_FALSE(phone.Own->Sess.contains(DevID{7}));
  EXPECT_TRUE(phone.Own->Sess.contains(DevID{9}));
}

TEST(RenewDevices, MainDeviceAloneAndTheKeptSecrets) {
  Account phone = NewAccount();
  Account d7 = LinkNew(phone, 7, kT);
  Account d9 = LinkNew(phone, 9, kT);
  // Without a record there is no mailbox secret to give back. Device 9 must still leave the list,
  // and only device 7's secret appears in the result.
  phone.Own->Sess.erase(DevID{9});                    // device 9 has no record
  phone.Own->Sess[DevID{0}].Box = testing::Fill(1, 32);  // device 0's record stays
  Result<Renewed> r = RenewDevices(phone, kT.Plus(10));
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->list.Devs.size(), 1u);
  // Two links at kT brought the version to kT+2, so the clock at kT+10 is ahead and becomes the
  // version.
  EXPECT_EQ(r->list.Ver, kT.count() + 10);
  ASSERT_EQ(r->boxes.size(), 1u);
  EXPECT_EQ(ToBytes(r->boxes[0].view()), ToBytes(d7.BoxSecret.view()));
  ASSERT_EQ(phone.Own->Sess.size(), 1u);
  EXPECT_TRUE(phone.Own->Sess.contains(DevID{0}));
}

// Only the main device issues lists. Every issuing call on a linked device ends in ErrNotPrimary,
// and the snapshot taken first covers all of them as well as EnsureDevices.
TEST(OwnDevices, LinkedDeviceRole) {
  Account phone = NewAccount();
  Account desk = LinkNew(phone, 7, kT);
  const std::string before = Stored(desk);
  EXPECT_TRUE(RenewDevices(desk, kT).error().Is(ErrNotPrimary()));
  EXPECT_TRUE(UnlinkDevice(desk, DevID{7}, kT).error().Is(ErrNotPrimary()));
  Account other = NewAccount();
  other.DevID = DevID{8};
  EXPECT_TRUE(LinkDevice(desk, ThisDevice(other, "x", kKindDesktop, kT), other.BoxSecret, kT)
                  .error()
                  .Is(ErrNotPrimary()));
  // On a linked device this call just returns the list received from the phone and reports nothing
  // issued.
  Ensured e = EnsureDevices(desk, kT);
  EXPECT_FALSE(e.issued);
  EXPECT_EQ(e.list, MyDevices(desk));
  EXPECT_EQ(Stored(desk), before);

  EXPECT_EQ(IDBundle(desk), phone.Me->Bundle());  // the owner's keys, not its own
  EXPECT_NE(IDBundle(desk).DH, desk.Me->Bundle().DH);
  EXPECT_FALSE(DevicesDue(desk, *desk.Own));
}

// A list is due when an own list exists, the contact is settled, its level is high enough and the
// version last sent to it is below the current one.
TEST(DevicesDue, OnlyForSettledContactsBehindTheList) {
  testing::Pair p = testing::NewPair();
  Account& phone = p.alice;
  Contact& bob = *p.bob_at_alice;
  EXPECT_FALSE(DevicesDue(phone, bob));  // no own list yet
  EXPECT_FALSE(DevicesBody(phone, kT));
  EnsureDevices(phone, kT);
  const int64_t ver = MyDevices(phone)->Ver;

  struct Case {
    const char* name;
    void (*edit)(Contact&, int64_t ver);
    bool due;
  };
  const Case cases[] = {
      {"settled, nothing sent", [](Contact&, int64_t) {}, true},
      {"an older version sent", [](Contact& c, int64_t v) { c.DevsSent = v - 1; }, true},
      {"this version sent", [](Contact& c, int64_t v) { c.DevsSent = v; }, false},
      {"level 6", [](Contact& c, int64_t) { c.PeerLv = 6; }, false},
      {"pending", [](Contact& c, int64_t) { c.WaitTr = Bytes(32, 1); }, false},
  };
  for (const Case& c : cases) {
    // The edit goes to a copy, so every case starts from Bob's settled state.
    Contact x = bob;
    c.edit(x, ver);
    EXPECT_EQ(DevicesDue(phone, x), c.due) << c.name;
  }
  // The own contact is no recipient here, even though a list exists.
  EXPECT_FALSE(DevicesDue(phone, *phone.Own));

  std::optional<Body> b = DevicesBody(phone, kT.Plus(3));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->T, "devices");
  EXPECT_EQ(b->At, kT.count() + 3);
  EXPECT_EQ(b->ID.size(), 32u);
  // The body carries the whole current list and not a difference, so a contact that missed earlier
  // versions needs only the latest.
  EXPECT_EQ(*b->Devs, *MyDevices(phone));
  EXPECT_TRUE(b->Validate());
}

// The phone issues, links, renews and unlinks; Bob, a contact, takes every
// list from a sealed "devices" body and sees which devices came and went.
TEST(SimulatedPhone, ContactTakesEachListInTurn) {
  testing::Pair p = testing::NewPair();
  Account& phone = p.alice;
  OpenSteps steps;
  InstallDeviceSteps(steps);
  UnixMillis now = kT;
  std::vector<Account> devices;

  // One round sends the current list to Bob and compares three things: the devices he would now
  // address, and those his record marks as added and as removed by this list.
  auto share = [&](std::vector<uint64_t> want, std::vector<uint64_t> added, std::vector<uint64_t> removed) {
    ASSERT_TRUE(DevicesDue(phone, *p.bob_at_alice));
    std::optional<Body> b = DevicesBody(phone, now);
    ASSERT_TRUE(b);
    auto env = Seal(phone, *p.bob_at_alice, *b);
    ASSERT_TRUE(env) << env.error().Message();
    // Recording the sent version is what makes the list no longer due, as checked further down.
    p.bob_at_alice->DevsSent = b->Devs->Ver;
    Opened o = Open(p.bob, steps, *env, now);
    ASSERT_TRUE(o.ok()) << o.error->Message();
    const Contact& alice = *p.alice_at_bob;
    std::vector<uint64_t> got, got_added, got_removed;
    for (DevID id : Targets(p.bob, alice)) got.push_back(id.v);
    for (const Device& d : alice.DevAdded) got_added.push_back(d.ID.v);
    for (const Device& d : alice.DevRemoved) got_removed.push_back(d.ID.v);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_added, added);
    EXPECT_EQ(got_removed, removed);
    EXPECT_FALSE(DevicesDue(phone, *p.bob_at_alice));
    // The same list again is taken and changes no list: no device is
    // added or removed.
    auto again = Seal(phone, *p.bob_at_alice, *b);
    ASSERT_TRUE(again);
    // A copy is needed here, since opening the second envelope may write to the very record it is
    // compared with.
    const std::optional<DeviceList> held = p.alice_at_bob->Devs;
    Opened same = Open(p.bob, steps, *again, now);
    ASSERT_TRUE(same.ok()) << same.error->Message();
    EXPECT_EQ(p.alice_at_bob->Devs, held);
    EXPECT_TRUE(p.alice_at_bob->DevAdded.empty());
    EXPECT_TRUE(p.alice_at_bob->DevRemoved.empty());
  };

  EXPECT_TRUE(EnsureDevices(phone, now).issued);
  // The main device is a target from the first list on but does not count as added.
  share({0}, {}, {});
  now = now.Plus(1000);
  devices.push_back(LinkNew(phone, 7, now));
  share({0, 7}, {7}, {});
  now = now.Plus(1000);
  devices.push_back(LinkNew(phone, 9, now));
  share({0, 7, 9}, {9}, {});
  now = now.Plus(1000);
  // Two lists are issued at the same clock value and only the second is shared. Bob never sees the
  // one in between, so his single step shows both changes: 11 added and 7 removed.
  ASSERT_TRUE(UnlinkDevice(phone, DevID{7}, now));
  devices.push_back(LinkNew(phone, 11, now));
  share({0, 9, 11}, {11}, {7});
  now = now.Plus(1000);
  ASSERT_TRUE(RenewDevices(phone, now));
  share({0}, {}, {9, 11});

  // The linked devices took the lists as they were issued; the renewal
  // would unlink them.
  EXPECT_FALSE(devices[0].Unlinked);
  // The vector holds the devices in linking order, 7, 9, 11, so index 2 is device 11, which was
  // still linked when the renewal came.
  Account& d11 = devices[2];
  // Taking a list that no longer names this device succeeds, and it is what sets the Unlinked
  // mark.
  EXPECT_TRUE(takeDevices(d11, *d11.Own, *MyDevices(phone)));
  EXPECT_TRUE(d11.Unlinked);
}

}  // namespace
}  // namespace zelvo::core
