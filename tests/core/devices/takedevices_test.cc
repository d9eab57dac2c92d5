// Taking contacts' lists and the own list, the sessions they keep and drop,
// and where bodies go: Route and Targets for every role and contact state.
#include "core/devices/takedevices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account_fixtures.h"
#include "core/devices/devices_fixture.h"
#include "core/devices/devroute.h"
#include "core/devices/devslots.h"
#include "core/errors.h"
#include "core/seal_fixture.h"

namespace zelvo::core {
namespace {

using testing::Fill;
using testing::kT;
using testing::Linked;
using testing::LinkNew;
using testing::SignedList;
using testing::Stored;

std::vector<uint64_t> IDs(const std::vector<Device>& devs) {
  std::vector<uint64_t> out;
  for (const Device& d : devs) out.push_back(d.ID.v);
  return out;
}

std::vector<uint64_t> IDs(const std::vector<DevID>& ids) {
  std::vector<uint64_t> out;
  for (DevID d : ids) out.push_back(d.v);
  return out;
}

// Bob's account with Alice (holding list [0, 7, 9] version 5, a session
// with device 7 and with device 9) and Carol (holding list [0, 3]).
struct Holder {
  testing::Pair p = testing::NewPair();
  Account carol = NewAccount();
  std::shared_ptr<Contact> carol_at_bob;
  Holder() {
    carol_at_bob = testing::Connect(p.bob, carol, "c0c0c0c0c0c0c0c0", "b1b1b1b1b1b1b1b1").first;
    Contact& alice = *p.alice_at_bob;
    EXPECT_TRUE(takeDevices(p.bob, alice, SignedList(p.alice, 5, {Linked(7, 0x40), Linked(9, 0x50)})));
    EXPECT_TRUE(takeDevices(p.bob, *carol_at_bob, SignedList(carol, 2, {Linked(3, 0x60)})));
    alice.Sess[DevID{7}].R = testing::AnyRatchet();
    alice.Sess[DevID{9}].R = testing::AnyRatchet();
    // Differs from the mailbox in Alice's list, so a test can tell whether the announced or the
    // listed one was used.
    alice.Sess[DevID{9}].Box = Fill(0x99, 32);
  }
  Contact& alice() { return *p.alice_at_bob; }
};

// Each case takes one list in a fresh Holder and compares Bob's stored form before and after. The
// held version is 5, so 5 and 4 fail as stale; the later cases use version 6, which leaves the
// content or the signature as the reason for ErrDevList.
TEST(TakeDevices, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    DeviceList (*make)(Holder&);
    const Error& want;
  };
  const Case cases[] = {
      {"an equal version", [](Holder& h) { return SignedList(h.p.alice, 5, {Linked(7, 0x40)}); }, ErrDevStale()},
      {"a lower version", [](Holder& h) { return SignedList(h.p.alice, 4, {Linked(7, 0x40)}); }, ErrDevStale()},
      {"signed by another account", [](Holder& h) { return SignedList(h.carol, 6, {}); }, ErrDevList()},
      {"a bad signature",
       [](Holder& h) {
         DeviceList l = SignedList(h.p.alice, 6, {});
         l.Sig[5] ^= 1;
         return l;
       },
       ErrDevList()},
      {"ten devices",
       [](Holder& h) {
         // Nine linked devices and the main entry that SignedList puts in front make ten.
         std::vector<Device> nine;
         for (uint64_t i = 1; i <= 9; ++i) nine.push_back(Linked(i, static_cast<uint8_t>(0x10 + i)));
         return SignedList(h.p.alice, 6, nine);
       },
       ErrDevList()},
      {"this device's identity key",
       [](Holder& h) {
         Device d = Linked(11, 0x70);
         // The key is swapped in before SignedList signs, so the signature holds and the refusal
         // comes from the key clash.
         d.DH = h.p.bob.Me->Bundle().DH;
         return SignedList(h.p.alice, 6, {Linked(7, 0x40), d});
       },
       ErrDevList()},
      {"another contact's identity key",
       [](Holder& h) {
         Device d = Linked(11, 0x70);
         d.DH = h.carol.Me->Bundle().DH;
         return SignedList(h.p.alice, 6, {d});
       },
       ErrDevList()},
      {"another contact's linked device's key",
       [](Holder& h) { return SignedList(h.p.alice, 6, {Linked(11, 0x60)}); }, ErrDevList()},
      {"device 7 re-keyed",
       [](Holder& h) {
         // ID 7 is held with key 0x40 and comes back with 0x41; an ID that stays must keep its
         // key.
         Device d = Linked(7, 0x40);
         d.DH = Fill(0x41, 32);
         return SignedList(h.p.alice, 6, {d, Linked(9, 0x50)});
       },
       ErrDevList()},
  };
  for (const Case& c : cases) {
    Holder h;
    const DeviceList list = c.make(h);
    const std::string before = Stored(h.p.bob);
    Status s = takeDevices(h.p.bob, h.alice(), list);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().Is(c.want)) << c.name << ": " << s.error().Message();
    EXPECT_EQ(Stored(h.p.bob), before) << c.name;
    // Holder's own take left 7 and 9 in DevAdded, so empty fields here mean that a refusal also
    // clears the diff of the take before. The equal stored form shows that the diff is not stored.
    EXPECT_TRUE(h.alice().DevAdded.empty() && h.alice().DevRemoved.empty()) << c.name;
  }
}

// The held list delivered again (from the contact and in the main device's
// contact records) is taken: nothing changes, sessions included.
TEST(TakeDevices, TheHeldListAgainIsTakenWithoutChange) {
  Holder h;
  // Version 5 again, as in the refused "an equal version" case, but that list had dropped device
  // 9. Here the content is equal too, so the list is not stale. The copy keeps the argument apart
  // from the contact's own field.
  const DeviceList held = *h.alice().Devs;
  const std::string before = Stored(h.p.bob);
  ASSERT_TRUE(takeDevices(h.p.bob, h.alice(), held));
  EXPECT_EQ(Stored(h.p.bob), before);
  EXPECT_TRUE(h.alice().DevAdded.empty());
  EXPECT_TRUE(h.alice().DevRemoved.empty());
}

// From [0, 7, 9] to [0, 9, 11]: 11 is added, 7 goes together with its session, and 9, with the
// same key and mailbox, keeps its ratchet.
TEST(TakeDevices, ChangedDiffKeepsAndDropsSessions) {
  Holder h;
  h.alice().DevAdded = {Linked(1, 1)};  // left from before: emptied first
  ASSERT_TRUE(takeDevices(h.p.bob, h.alice(), SignedList(h.p.alice, 6, {Linked(9, 0x50), Linked(11, 0x70)})));
  EXPECT_EQ(IDs(h.alice().DevAdded), (std::vector<uint64_t>{11}));
  EXPECT_EQ(IDs(h.alice().DevRemoved), (std::vector<uint64_t>{7}));
  EXPECT_FALSE(h.alice().Sess.contains(DevID{7}));
  ASSERT_TRUE(h.alice().Sess.contains(DevID{9}));
  EXPECT_TRUE(h.alice().Sess.at(DevID{9}).R.has_value());
  EXPECT_EQ(h.alice().Sess.at(DevID{9}).Box, Fill(0x99, 32));  // same mailbox: the announced one stays
  EXPECT_EQ(h.alice().Devs->Ver, 6);
  EXPECT_EQ(IDs(Targets(h.p.bob, h.alice())), (std::vector<uint64_t>{0, 9, 11}));
}

// An announced mailbox outranks the listed one in Route, so it must go when the list moves the
// device; otherwise bodies would still be routed to 0x99 instead of 0x55. The key is unchanged, so
// the ratchet stays.
TEST(TakeDevices, MovedMailboxClearsTheAnnouncedOne) {
  Holder h;
  Device moved = Linked(9, 0x50);
  moved.Box = Fill(0x55, 32);
  EXPECT_EQ(Route(h.alice(), DevID{9})->box, Fill(0x99, 32));
  ASSERT_TRUE(takeDevices(h.p.bob, h.alice(), SignedList(h.p.alice, 6, {Linked(7, 0x40), moved})));
  EXPECT_TRUE(h.alice().Sess.at(DevID{9}).Box.empty());
  EXPECT_TRUE(h.alice().Sess.at(DevID{9}).R.has_value());
  EXPECT_EQ(Route(h.alice(), DevID{9})->box, Fill(0x55, 32));
}

// With no list held before, every linked device counts as new. The main device, ID 0, is not
// reported: the result is {7, 9}, not {0, 7, 9}.
TEST(TakeDevices, FirstListAddsEveryLinkedDevice) {
  testing::Pair p = testing::NewPair();
  ASSERT_TRUE(takeDevices(p.bob, *p.alice_at_bob, SignedList(p.alice, 1, {Linked(7, 0x40), Linked(9, 0x50)})));
  EXPECT_EQ(IDs(p.alice_at_bob->DevAdded), (std::vector<uint64_t>{7, 9}));
  EXPECT_TRUE(p.alice_at_bob->DevRemoved.empty());
}

// The main device does not take an own list, even one with its own valid signature. The version
// lies past kT and the error is ErrDevList, not ErrDevStale, so the role and not the age is the
// reason.
TEST(TakeDevices, OwnListOnTheMainDeviceIsRefused) {
  Account phone = NewAccount();
  EnsureDevices(phone, kT);
  const std::string before = Stored(phone);
  Status s = takeDevices(phone, *phone.Own, SignedList(phone, kT.count() + 5, {Linked(7, 0x40)}));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrDevList()));
  EXPECT_EQ(Stored(phone), before);
}

// Bob's phone with a linked desktop; the desktop knows Carol, whose list
// claims a key for her device 3.
struct OwnWorld {
  testing::Pair p = testing::NewPair();  // p.bob is the phone
  Account desk;
  Account carol = NewAccount();
  std::shared_ptr<Contact> carol_at_desk;
  OwnWorld() {
    EnsureDevices(p.bob, kT);
    desk = LinkNew(p.bob, 7, kT.Plus(1));
    carol_at_desk = testing::Connect(desk, carol, "c0c0c0c0c0c0c0c0", "d1d1d1d1d1d1d1d1", false).first;
    EXPECT_TRUE(takeDevices(desk, *carol_at_desk, SignedList(carol, 2, {Linked(3, 0x60), Linked(4, 0x61)})));
    carol_at_desk->Sess[DevID{3}].R = testing::AnyRatchet();
    carol_at_desk->Sess[DevID{4}].R = testing::AnyRatchet();
  }
  // The phone's list with its devices (the desktop first) and `extra`.
  DeviceList OwnList(int64_t ver, std::vector<Device> extra) {
    std::vector<Device> linked(MyDevices(p.bob)->Devs.begin() + 1, MyDevices(p.bob)->Devs.end());
    for (Device& d : extra) linked.push_back(std::move(d));
    DeviceList l = SignedList(p.bob, ver, linked);
    // Puts the phone's real main entry in place of the one SignedList made. That changes signed
    // content, so signDevices has to run after it.
    l.Devs[0] = MyDevices(p.bob)->Devs[0];
    signDevices(*p.bob.Me, l);
    return l;
  }
};

// The same clash gets a contact's list refused, but the own list is taken and the contact loses
// its claim. Carol's whole list goes, and with it the session of device 4, whose key 0x61 did not
// clash. Key 0x60 then leads to own device 9.
TEST(TakeDevices, OwnListWinsOverAContactsClaim) {
  OwnWorld w;
  ASSERT_TRUE(takeDevices(w.desk, *w.desk.Own, w.OwnList(kT.count() + 10, {Linked(9, 0x60)})));
  EXPECT_FALSE(w.carol_at_desk->Devs.has_value());
  EXPECT_TRUE(w.carol_at_desk->Sess.empty());
  EXPECT_FALSE(w.desk.Unlinked);
  std::optional<Sender> s = byDevDH(w.desk, Fill(0x60, 32));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->contact, w.desk.Own);
  EXPECT_EQ(s->device, DevID{9});
  EXPECT_EQ(IDs(w.desk.Own->DevAdded), (std::vector<uint64_t>{9}));
}

// A contact's identity key is more than a claim in a list, so here the own list gives way and is
// refused whole, with nothing stored.
TEST(TakeDevices, OwnListWithAContactsIdentityKeyIsRefused) {
  OwnWorld w;
  Device d = Linked(9, 0x70);
  d.DH = w.carol.Me->Bundle().DH;
  const std::string before = Stored(w.desk);
  Status s = takeDevices(w.desk, *w.desk.Own, w.OwnList(kT.count() + 10, {d}));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrDevList()));
  EXPECT_EQ(Stored(w.desk), before);
}

// The main device's mailbox is also kept on the own contact, where Route finds it for device 0, so
// taking the list has to carry both Box and Notify over.
TEST(TakeDevices, OwnMainEntryMovesMailbox) {
  OwnWorld w;
  DeviceList l = w.OwnList(kT.count() + 10, {});
  l.Devs[0].Box = Fill(0x31, 32);
  l.Devs[0].Notify = Fill(0x32, 32);
  signDevices(*w.p.bob.Me, l);
  ASSERT_TRUE(takeDevices(w.desk, *w.desk.Own, l));
  EXPECT_EQ(w.desk.Own->Box, Fill(0x31, 32));
  EXPECT_EQ(w.desk.Own->Notify, Fill(0x32, 32));
  std::optional<RouteTo> r = Route(*w.desk.Own, DevID{0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->box, Fill(0x31, 32));
}

// A device learns that it was unlinked from a list that is itself valid: takeDevices succeeds and
// sets Unlinked instead of returning an error.
TEST(TakeDevices, ThisDeviceDroppedOrReKeyedMeansUnlinked) {
  struct Case {
    const char* name;
    void (*edit)(std::vector<Device>& linked);
    bool held;  // the desktop holds the list that named it
  };
  const Case cases[] = {
      {"dropped", [](std::vector<Device>& l) { l.clear(); }, true},
      {"re-keyed, no list held", [](std::vector<Device>& l) { l[0].DH = Fill(0x21, 32); }, false},
  };
  for (const Case& c : cases) {
    OwnWorld w;
    std::vector<Device> linked(MyDevices(w.p.bob)->Devs.begin() + 1, MyDevices(w.p.bob)->Devs.end());
    c.edit(linked);
    // Without a held list there is no earlier key to compare ID 7 with, so the new key is not
    // refused. It is not this desktop's key, though, and that means unlinked.
    if (!c.held) w.desk.Own->Devs.reset();
    DeviceList l = SignedList(w.p.bob, kT.count() + 10, linked);
    ASSERT_TRUE(takeDevices(w.desk, *w.desk.Own, l)) << c.name;
    EXPECT_TRUE(w.desk.Unlinked) << c.name;
  }
  // Against a held list that names it, a new key for its ID is refused
  // first, as for any kept ID.
  OwnWorld w;
  std::vector<Device> linked(MyDevices(w.p.bob)->Devs.begin() + 1, MyDevices(w.p.bob)->Devs.end());
  linked[0].DH = Fill(0x21, 32);
  const std::string before = Stored(w.desk);
  Status s = takeDevices(w.desk, *w.desk.Own, SignedList(w.p.bob, kT.count() + 10, linked));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrDevList()));
  EXPECT_EQ(Stored(w.desk), before);
}

// For a contact without a list, the main device reaches device 0 and a linked device reaches
// nothing. With a list, every listed device is a target. The own list leaves out the device that
// asks: 7 gets {0, 9} and 9 gets {0, 7}.
TEST(Targets, EveryRoleAndContactState) {
  OwnWorld w;  // phone p.bob with desktop 7, then device 9 linked too
  Account d9 = LinkNew(w.p.bob, 9, kT.Plus(2));
  // Linking 9 changed the phone's list; the desktop has to take it before 9 can be among its
  // targets.
  ASSERT_TRUE(takeDevices(w.desk, *w.desk.Own, *MyDevices(w.p.bob)));
  Contact& alice_at_phone = *w.p.alice_at_bob;
  Contact listed = alice_at_phone;
  listed.Devs = SignedList(w.p.alice, 1, {Linked(7, 0x40), Linked(9, 0x50)});
  Contact pending_listed = listed;
  // A filled WaitTr makes the contact pending. Its list then does not count, and the targets are
  // the same as with none.
  pending_listed.WaitTr = Bytes(32, 1);
  Contact bare = alice_at_phone;

  struct Case {
    const char* name;
    const Account* at;
    const Contact* c;
    std::vector<uint64_t> want;
  };
  const Case cases[] = {
      {"no list, main device", &w.p.bob, &bare, {0}},
      {"no list, linked device", &w.desk, &bare, {}},
      {"pending with a list, main device", &w.p.bob, &pending_listed, {0}},
      {"pending with a list, linked device", &w.desk, &pending_listed, {}},
      {"list [0, 7, 9], main device", &w.p.bob, &listed, {0, 7, 9}},
      {"list [0, 7, 9], linked device", &w.desk, &listed, {0, 7, 9}},
      {"own list, main device", &w.p.bob, w.p.bob.Own.get(), {7, 9}},
      {"own list, linked device 7", &w.desk, w.desk.Own.get(), {0, 9}},
      {"own list, linked device 9", &d9, d9.Own.get(), {0, 7}},
  };
  for (const Case& c : cases) EXPECT_EQ(IDs(Targets(*c.at, *c.c)), c.want) << c.name;

  Account lone = NewAccount();
  EXPECT_TRUE(Targets(lone, ownContact(lone)).empty());  // no own list
}

// For a linked device, a 32-byte mailbox announced in its session goes before the listed one.
// Device 0 uses the contact's Box if Notify is there too, and otherwise falls back to its session
// and then to the list. An ID that is not listed gets no route.
TEST(Route, EveryDeviceState) {
  testing::Pair p = testing::NewPair();
  Contact c = *p.alice_at_bob;
  c.Devs = SignedList(p.alice, 1, {Linked(7, 0x40), Linked(9, 0x50)});
  c.Sess[DevID{9}].Box = Fill(0x99, 32);
  c.Sess[DevID{7}].Box = Fill(0x98, 31);  // not 32 bytes: the list's mailbox

  struct Case {
    const char* name;
    void (*edit)(Contact&);
    uint64_t device;
    bool ok;
    Bytes box;
  };
  const Case cases[] = {
      {"device 0 with mailbox", [](Contact&) {}, 0, true, p.alice.MyBox()},
      {"device 0 without notification key, from the list", [](Contact& x) { x.Notify.clear(); }, 0, true,
       c.Devs->Devs[0].Box},
      {"device 0 without mailbox, announced in its session",
       [](Contact& x) {
         x.Box.clear();
         x.Sess[DevID{0}].Box = Fill(0x77, 32);
       },
       0, true, Fill(0x77, 32)},
      {"device 0 without mailbox or list", [](Contact& x) { x.Box.clear(), x.Devs.reset(); }, 0, false, {}},
      {"device 7, list mailbox", [](Contact&) {}, 7, true, Fill(0x41, 32)},
      {"device 9, announced mailbox", [](Contact&) {}, 9, true, Fill(0x99, 32)},
      {"unlisted device", [](Contact&) {}, 8, false, {}},
  };
  for (const Case& k : cases) {
    Contact x = c;
    k.edit(x);
    std::optional<RouteTo> r = Route(x, DevID{k.device});
    ASSERT_EQ(r.has_value(), k.ok) << k.name;
    if (r) {
      EXPECT_EQ(r->box, k.box) << k.name;
    }
  }
}

// Device 0 has its ratchet in the contact's R, the others have theirs in Sess. Session hides the
// difference: it returns a pointer into the contact, or null where there is no ratchet.
TEST(DeviceSlots, SessionsDropAndRatchetsGo) {
  Contact c;
  EXPECT_EQ(Session(c, DevID{0}), nullptr);
  setSession(c, DevID{0}, testing::AnyRatchet());
  setSession(c, DevID{5}, testing::AnyRatchet());
  EXPECT_EQ(Session(c, DevID{0}), &*c.R);
  EXPECT_EQ(Session(c, DevID{5}), &*c.Sess.at(DevID{5}).R);
  c.Sess[DevID{5}].BoxSec = Secret(Bytes(32, 3));
  c.Sess[DevID{5}].Box = Bytes(32, 4);
  c.Sess[DevID{5}].Out = DevIntro{};
  answered(c, DevID{5});
  EXPECT_FALSE(c.Sess.at(DevID{5}).Out);
  dsess(c, DevID{6}).LostR = testing::AnyRatchet();

  // Clears R and LostR for all devices but keeps the records, so device 5 still has its mailbox
  // and secret. dropSession below removes the whole record.
  dropRatchets(c);
  for (uint64_t d : {0, 5, 6}) EXPECT_EQ(Session(c, DevID{d}), nullptr) << d;
  EXPECT_FALSE(c.Sess.at(DevID{6}).LostR);
  EXPECT_EQ(c.Sess.at(DevID{5}).Box, Bytes(32, 4));
  EXPECT_EQ(c.Sess.at(DevID{5}).BoxSec.size(), 32u);

  const Contact before_drop = c;
  dropSession(c, DevID{9});  // no record: nothing happens
  EXPECT_EQ(c.Sess.size(), before_drop.Sess.size());
  dropSession(c, DevID{5});
  dropSession(c, DevID{6});
  EXPECT_TRUE(c.Sess.empty());
  // An empty map is left out of the JSON, not written as an empty object.
  EXPECT_EQ(json::Encode(c).find("\"sess\""), std::string::npos);
}

}  // namespace
}  // namespace zelvo::core
