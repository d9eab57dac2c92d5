// Finding the device an envelope came from and the one to send to, and
// opening through a contact's device session (its replaced session, its
// unanswered intro, its age).
#include "core/devices/devroute.h"

#include <gtest/gtest.h>

#include <string>

#include "core/account_fixtures.h"
#include "core/errors.h"
#include "core/account/open.h"
#include "core/ratchet_session.h"
#include "core/seal_fixture.h"

namespace zelvo::core {
namespace {

using testing::NewPair;
using testing::Pair;
using testing::RawSeal;
using testing::Stored;
using testing::Valid;

using testing::kNow;

TEST(ByDevDH, SearchOrder) {
  Pair p = NewPair();
  Account& a = p.bob;
  Contact& alice = *p.alice_at_bob;
  alice.Devs = testing::List(3);  // devices 0, 1, 2 with keys 0x10.., 0x20.., 0x30..
  auto own = std::make_shared<Contact>();
  own->ID = "0000000000000001";
  own->Peer.DH = Bytes(32, 0x77);
  own->Devs = testing::List(3);
  for (Device& d : own->Devs->Devs) d.DH[0] ^= 0xFF;
  a.Own = own;

  auto found = byDevDH(a, alice.Peer.DH);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->contact.get(), &alice);
  EXPECT_EQ(found->device, DevID{0});
  found = byDevDH(a, alice.Devs->Devs[2].DH);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->device, DevID{2});
  EXPECT_FALSE(byDevDH(a, alice.Devs->Devs[0].DH));  // a list's device 0 is found only by identity key

  // The own identity key counts only on a linked device; own devices never
  // as this device itself.
  EXPECT_FALSE(byDevDH(a, own->Peer.DH));
  a.Owner = p.alice.Me->Bundle();
  a.DevID = DevID{1};
  found = byDevDH(a, own->Peer.DH);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->contact, own);
  EXPECT_FALSE(byDevDH(a, own->Devs->Devs[1].DH));
  found = byDevDH(a, own->Devs->Devs[2].DH);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->device, DevID{2});
}

TEST(Route, MainDeviceAndListedDevices) {
  Contact c;
  c.Box = Bytes(32, 1);
  c.Notify = Bytes(32, 2);
  EXPECT_EQ(Route(c, DevID{0})->box, Bytes(32, 1));
  EXPECT_FALSE(Route(c, DevID{1}));
  c.Devs = testing::List(2);
  c.Sess[DevID{1}].Box = Bytes(32, 9);
  auto r = Route(c, DevID{1});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->box, Bytes(32, 9));  // the announced mailbox wins over the list's
  EXPECT_EQ(r->notify, c.Devs->Devs[1].Notify);
  c.Notify.clear();
  EXPECT_EQ(Route(c, DevID{0})->box, c.Devs->Devs[0].Box);
}

// Alice's second device talks to Bob through a device session: Bob holds
// the device in Alice's list and a session with it.
struct DevicePair {
  Pair p = NewPair();
  Account device = NewAccount();              // Alice's device 2
  std::shared_ptr<Contact> bob_at_device;     // its session with Bob
  DevicePair() {
    Session s = NewSession();
    Contact& alice = *p.alice_at_bob;
    alice.Devs = testing::List(3);
    alice.Devs->Devs[2].DH = device.Me->Bundle().DH;
    alice.Sess[DevID{2}].R = std::move(s.bob);
    alice.Sess[DevID{2}].Out = DevIntro{.EK = Bytes(32, 1), .CT = Bytes(1088, 2), .At = 1, .ID = Bytes(16, 3)};
    bob_at_device = std::make_shared<Contact>(*p.bob_at_alice);
    bob_at_device->R = std::move(s.alice);
  }
};

TEST(DeviceSession, OpensAndAnswersTheIntro) {
  DevicePair d;
  Opened o = Open(d.p.bob, {}, RawSeal(d.device, *d.bob_at_device, Valid("text")), UnixMillis(kNow));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.contact.get(), d.p.alice_at_bob.get());
  EXPECT_EQ(o.contact->From, DevID{2});
  EXPECT_FALSE(o.contact->Sess.at(DevID{2}).Out.has_value());

  // A handshake kind through a device session is refused, changing nothing.
  const std::string before = Stored(d.p.bob);
  o = Open(d.p.bob, {}, RawSeal(d.device, *d.bob_at_device, Valid("hello")), UnixMillis(kNow));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrDecrypt()));
  EXPECT_EQ(Stored(d.p.bob), before);
}

TEST(DeviceSession, ReplacedSessionStillOpensUntilAWeekOld) {
  DevicePair d;
  DevSess& sess = d.p.alice_at_bob->Sess.at(DevID{2});
  sess.LostR = std::move(sess.R);
  sess.R = NewSession().bob;
  sess.LostAt = kNow - 1000;
  Opened o = Open(d.p.bob, {}, RawSeal(d.device, *d.bob_at_device, Valid("text")), UnixMillis(kNow));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  DevSess& after = d.p.alice_at_bob->Sess.at(DevID{2});  // the opening replaced the contact's members
  EXPECT_TRUE(after.LostR.has_value());
  EXPECT_TRUE(after.Out.has_value());  // came through the replaced session: the intro is unanswered

  after.LostAt = kNow - 604'800'000;  // exactly a week: still kept
  o = Open(d.p.bob, {}, RawSeal(d.device, *d.bob_at_device, Valid("text")), UnixMillis(kNow));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_TRUE(d.p.alice_at_bob->Sess.at(DevID{2}).LostR.has_value());

  d.p.alice_at_bob->Sess.at(DevID{2}).LostAt = kNow - 604'800'001;
  o = Open(d.p.bob, {}, RawSeal(d.device, *d.bob_at_device, Valid("text")), UnixMillis(kNow));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_FALSE(d.p.alice_at_bob->Sess.at(DevID{2}).LostR.has_value());
}

TEST(DeviceSession, OwnSessionNotAnsweredYetGivesUnknownDevice) {
  DevicePair d;
  DevSess& sess = d.p.alice_at_bob->Sess.at(DevID{2});
  sess.R = NewSession().bob;  // a session this device opened, nothing received on it
  sess.MyAt = kNow - 5;
  Opened o = Open(d.p.bob, {}, RawSeal(d.device, *d.bob_at_device, Valid("text")), UnixMillis(kNow));
  ASSERT_FALSE(o.ok());
  const auto* unknown = o.error->As<UnknownDeviceError>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Contact(), d.p.alice_at_bob->ID);
  EXPECT_EQ(unknown->From(), d.device.Me->Bundle().DH);

  sess.MyAt = 0;  // opened by the peer: the decryption error itself
  o = Open(d.p.bob, {}, RawSeal(d.device, *d.bob_at_device, Valid("text")), UnixMillis(kNow));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrDecrypt()));
}

// A session this device opened that has already received: a message it
// cannot read is a plain decryption error. Taking it for an unknown device
// would let a garbled or forged message set off a session replacement.
TEST(DeviceSession, OwnSessionThatHasReceivedGivesDecryptError) {
  DevicePair d;
  Session other = NewSession();
  Result<Encrypted> m = other.alice.Encrypt(ToBytes("hi"));
  ASSERT_TRUE(m);
  ASSERT_TRUE(other.bob.Decrypt(m->header, m->ciphertext));
  DevSess& sess = d.p.alice_at_bob->Sess.at(DevID{2});
  sess.R = std::move(other.bob);  // opened here, has received, but not the device's session
  sess.MyAt = kNow - 5;
  const std::string before = Stored(d.p.bob);
  Opened o = Open(d.p.bob, {}, RawSeal(d.device, *d.bob_at_device, Valid("text")), UnixMillis(kNow));
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error->As<UnknownDeviceError>(), nullptr);
  EXPECT_TRUE(o.error->Is(ErrDecrypt())) << o.error->Message();
  EXPECT_EQ(Stored(d.p.bob), before);
}

// A device without a session (and the main device without one) cannot
// decrypt: an error, never a read through a missing session.
TEST(DecryptDev, DeviceWithoutASessionIsADecryptError) {
  Pair p = NewPair();
  Inner n;
  n.From = p.alice.Me->Bundle().DH;
  Contact c = *p.alice_at_bob;
  c.Sess.clear();
  for (DevID d : {DevID{3}, DevID{0}}) {
    if (d.v == 0) c.R.reset();
    Result<DecryptedDev> got = decryptDev(c, d, n);
    ASSERT_FALSE(got) << d.v;
    EXPECT_TRUE(got.error().Is(ErrDecrypt())) << d.v;
  }
}

TEST(DropSession, WipesAndRemoves) {
  Contact c;
  c.Sess[DevID{2}].R = NewSession().alice;
  c.Sess[DevID{2}].BoxSec = Secret(Bytes(32, 5));
  dropSession(c, DevID{2});
  dropSession(c, DevID{3});
  EXPECT_TRUE(c.Sess.empty());
}

}  // namespace
}  // namespace zelvo::core
