// Bodies from the account's own devices: the direction of every sync
// operation, group states and group copies, shared contacts, and the
// re-alignment with a contact's restarted phone.
#include "core/devices/ownsync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account_fixtures.h"
#include "core/devices/devices_fixture.h"
#include "core/devices/devslots.h"
#include "core/devices/synccontact.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/seal_fixture.h"

namespace zelvo::core {
namespace {

using testing::AnyRatchet;
using testing::Fill;
using testing::kT;
using testing::LinkNew;
using testing::SignedList;
using testing::Stored;

// A contact record for account `of`.
SyncContact RecordOf(const Account& of, std::string id) {
  // Keys, mailbox and notify data come from a real account, so the record's key checks meet
  // genuine values. Tests then spoil single fields.
  SyncContact sc;
  sc.ID = std::move(id);
  sc.Name = "Vera";
  sc.Peer = of.Me->Bundle();
  sc.Box = of.MyBox();
  sc.Notify = of.Notify;
  sc.PeerLv = 7;
  return sc;
}

// Builds the least each operation needs: "in" and "sent" carry a message, and "gstate" carries a
// group state whose ID is repeated in G. The other operations get only their name.
Sync Record(std::string op) {
  Sync s;
  s.Op = std::move(op);
  if (s.Op == "in" || s.Op == "sent") s.Msg = testing::Valid("text");
  if (s.Op == "gstate") {
    s.State = testing::State();
    s.G = s.State->ID;
  }
  return s;
}

// Each operation runs four times: from the main device and from device 7, on a linked device and
// on the main one. A refusal must leave the account's JSON unchanged.
TEST(SyncDirections, SeventeenOpsBySenderAndRole) {
  Account phone = NewAccount();
  Account desk = LinkNew(phone, 7, kT);
  const Account stranger = NewAccount();
  for (std::string_view op : kSyncOps) {
    for (uint64_t from : {0, 7}) {
      for (bool linked : {false, true}) {
        SCOPED_TRACE(std::string(op) + " from " + std::to_string(from) + (linked ? " on a linked device" : " on the main device"));
        Account a = linked ? desk : phone;  // a copy: its lists are its own
        Sync s = Record(std::string(op));
        if (op == "contact") s.Contact = RecordOf(stranger, "1234123412341234");
        // These operations speak with the main device's authority, so they are refused from any
        // other sender, whichever device receives them.
        const bool main_only = op == "contact" || op == "unlink" || op == "hidden" || op == "in" || op == "delete" ||
                               op == "gstate" || op == "me";
        // These are addressed to the main device, so a linked device refuses them whoever sent
        // them.
        const bool to_main = op == "trust" || op == "alive" || op == "bye";
        // For example, "contact" from device 7 is refused on both roles, while "trust" from device
        // 7 is taken on the main device and refused on a linked one.
        const bool refused = (from != 0 && main_only) || (linked && to_main);
        const std::string before = Stored(a);
        Status st = openSync(a, DevID{from}, s, kT);
        if (refused) {
          ASSERT_FALSE(st);
          EXPECT_TRUE(st.error().Is(ErrDecrypt()));
          EXPECT_EQ(Stored(a), before);
          continue;
        }
        ASSERT_TRUE(st) << st.error().Message();
        // Each visible effect must belong to its own operation alone: the unlinked mark, the group
        // and the new contact appear for one operation and for no other.
        EXPECT_EQ(a.Unlinked, op == "unlink");
        EXPECT_EQ(Group(a, testing::kGroupID) != nullptr, op == "gstate");
        EXPECT_EQ(a.ContactByID("1234123412341234") != nullptr, op == "contact");
      }
    }
  }
}

TEST(OpenOwn, KindsAndAnnouncedMailboxes) {
  Account phone = NewAccount();
  Account desk = LinkNew(phone, 7, kT);
  Contact& own = *desk.Own;
  // A bare chat message from an own device is refused, although the sender is the main device;
  // messages between own devices travel inside a sync.
  Result<Body> r = openOwn(desk, own, DevID{0}, kT, testing::Valid("text"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrDecrypt()));

  Body box = testing::Valid("box");
  box.Box = BoxRef{Fill(0x31, 32)};
  // The main device's mailbox is stored on the own contact itself, while that of device 9 goes
  // into its session record. The second announcement must therefore leave the first one in place.
  ASSERT_TRUE(openOwn(desk, own, DevID{0}, kT, box));
  EXPECT_EQ(own.Box, Fill(0x31, 32));
  box.Box = BoxRef{Fill(0x32, 32)};
  ASSERT_TRUE(openOwn(desk, own, DevID{9}, kT, box));
  EXPECT_EQ(own.Sess.at(DevID{9}).Box, Fill(0x32, 32));
  EXPECT_EQ(own.Box, Fill(0x31, 32));

  // On the main device an own list is never taken.
  Body list = testing::Valid("devices");
  list.Devs = *MyDevices(phone);
  // The list is the phone's own current one, and it is refused all the same: the main device
  // issues lists and does not take them from its linked devices.
  r = openOwn(phone, *phone.Own, DevID{7}, kT, list);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrDevList()));
}

// The sequence uses versions 3, 3, 2, 3. A state is taken when its version is at least the held
// one, so a repeat of the same version can still change the name, the meta and the left mark.
TEST(TakeGroupState, VersionsMetaAndLeftMark) {
  Account desk = NewAccount();
  Sync s = Record("gstate");
  s.State->Ver = 3;
  s.GMeta = GroupMeta{Fill(1, 32), testing::State()};
  takeGroupState(desk, s);
  ASSERT_NE(Group(desk, testing::kGroupID), nullptr);
  EXPECT_EQ(desk.GroupMeta.at(testing::kGroupID).By, Fill(1, 32));

  Sync equal = Record("gstate");  // the same version replaces; no meta empties it
  equal.State->Ver = 3;
  equal.State->Name = "Renamed";
  equal.Left = true;
  takeGroupState(desk, equal);
  EXPECT_EQ(Group(desk, testing::kGroupID)->Name, "Renamed");
  EXPECT_EQ(desk.GroupMeta.at(testing::kGroupID), GroupMeta{});
  EXPECT_TRUE(GroupLeft(desk, testing::kGroupID));
  // The second state replaced the first under the same group ID instead of being added beside it.
  EXPECT_EQ(desk.Groups.size(), 1u);

  Sync older = Record("gstate");  // one version lower: nothing changes
  older.State->Ver = 2;
  const std::string before = Stored(desk);
  takeGroupState(desk, older);
  EXPECT_EQ(Stored(desk), before);

  // It carries version 3 again, equal to the held one, so it is taken and clears the left mark.
  Sync back = equal;  // not left any more
  back.Left = false;
  takeGroupState(desk, back);
  EXPECT_FALSE(GroupLeft(desk, testing::kGroupID));
}

TEST(OpenSync, RelayedAndCopiedGroupBodies) {
  Account phone = NewAccount();
  Account desk = LinkNew(phone, 7, kT);
  Sync in = Record("in");
  in.G = testing::kGroupID;
  in.Msg->G = testing::kGroupID;
  in.Peer = Fill(0x44, 32);  // no contact has this signing key
  // A relayed group message names its author by signing key, and an author who cannot be found
  // gives ErrNotMember.
  Status s = openSync(desk, DevID{0}, in, kT);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrNotMember()));

  Sync leave = Record("sent");
  // A copy of a leave sent by an own device makes this device leave too, but only while it holds
  // the group and has not left it. The same sync is tried in three situations: group unknown,
  // group held, group already left.
  leave.Msg = testing::Valid("gleave");
  leave.G = leave.Msg->G;
  s = openSync(desk, DevID{7}, leave, kT);  // not held
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrNoGroup()));
  Sync state = Record("gstate");
  state.State->ID = leave.G;
  state.G = leave.G;
  // The group is given the ID from the leave message, so the sync refused a moment ago now finds
  // it.
  takeGroupState(desk, state);
  ASSERT_TRUE(openSync(desk, DevID{7}, leave, kT));
  EXPECT_TRUE(GroupLeft(desk, leave.G));
  s = openSync(desk, DevID{7}, leave, kT);  // left already
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrNoGroup()));
}

// A desktop of Alice's account taking the contacts her phone shares.
struct Shared {
  // The order of these members matters: desk is built by linking to phone, and members are
  // initialized in the order they are declared.
  Account phone = NewAccount();
  Account desk = LinkNew(phone, 7, kT);
  Account vera = NewAccount();
  // Receives the ID of a contact that was folded into another one, and stays empty when no merge
  // took place.
  std::string merged;
  Status Take(const SyncContact& sc, UnixMillis reset = {}) { return takeSyncContact(desk, sc, kT, reset, merged); }
};

TEST(TakeSyncContact, NewPersonAddedOrRemovedAgain) {
  Shared s;
  SyncContact sc = RecordOf(s.vera, "1111222233334444");
  sc.Devs = SignedList(s.vera, 2, {testing::Linked(3, 0x60)});
  ASSERT_TRUE(s.Take(sc));
  std::shared_ptr<Contact> c = s.desk.ContactByID("1111222233334444");
  ASSERT_NE(c, nullptr);
  // The contact's added time is in seconds, while kT counts milliseconds.
  EXPECT_EQ(c->Added, kT.count() / 1000);
  EXPECT_EQ(c->Peer, s.vera.Me->Bundle());
  EXPECT_EQ(c->Devs->Ver, 2);
  EXPECT_EQ(s.merged, "");

  // A list that passes its check but names this desktop's key: the new
  // contact goes again.
  Account olga = NewAccount();
  // Olga signs this list properly, so the signature check passes. The clash with the desktop's own
  // key shows up only afterwards, when the new contact has to be taken out again.
  Device mine = testing::Linked(4, 0x70);
  mine.DH = s.desk.Me->Bundle().DH;
  SyncContact bad = RecordOf(olga, "5555666677778888");
  bad.Devs = SignedList(olga, 1, {mine});
  const std::string before = Stored(s.desk);
  Status st = s.Take(bad);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrDevList()));
  EXPECT_EQ(Stored(s.desk), before);

  SyncContact badly_signed = RecordOf(olga, "5555666677778888");
  // Here the signature itself fails, because Vera signed a list offered for Olga's keys.
  badly_signed.Devs = SignedList(s.vera, 1, {});
  EXPECT_TRUE(s.Take(badly_signed).error().Is(ErrDevList()));
  // A record with the account's own identity would make the account its own contact, so it is
  // refused.
  SyncContact own = RecordOf(s.phone, "9999999999999999");  // the account's own keys
  EXPECT_TRUE(s.Take(own).error().Is(ErrDevList()));
  EXPECT_EQ(Stored(s.desk), before);
}

TEST(TakeSyncContact, UpdatesKeysTrustAndReset) {
  Shared s;
  SyncContact sc = RecordOf(s.vera, "1111222233334444");
  sc.Peer.PQ.clear();  // held without an ML-DSA key at first
  s.desk.Contacts.push_back(std::make_shared<Contact>());
  Contact& c = *s.desk.Contacts.back();
  c.ID = sc.ID;
  c.Peer = sc.Peer;
  c.Trust = 1;
  // The session below dates from time 5, long before the restart at 1,000,000 that comes with the
  // update, so the update must drop it.
  c.R = AnyRatchet();
  c.Sess[DevID{0}].EK = "e";
  c.Sess[DevID{0}].MyAt = 5;

  SyncContact update = RecordOf(s.vera, sc.ID);
  // Trust 0 in the update must not lower the held Trust 1, whereas Trust 2 at the end of the test
  // does replace it.
  update.Trust = 0;
  update.Timer = 3600;
  update.Name = "Vera K";
  ASSERT_TRUE(s.Take(update, UnixMillis(1'000'000)));
  EXPECT_EQ(c.Peer.PQ, s.vera.Me->Bundle().PQ);  // an ML-DSA key brought to a contact without one
  EXPECT_EQ(c.Trust, 1);                         // verified stays verified
  EXPECT_EQ(c.Timer, 3600);
  EXPECT_EQ(c.Name, "Vera K");
  EXPECT_EQ(c.Box, s.vera.MyBox());
  EXPECT_FALSE(c.R.has_value());  // its phone restarted after the session was made
  // The peer time is raised to one millisecond before the restart, 1,000,000 - 1.
  EXPECT_EQ(c.Sess.at(DevID{0}).At, 999'999);

  // A missing ML-DSA key may be filled in, but once one is held a different one is refused, even
  // under the same identity.
  SyncContact other_pq = update;  // another ML-DSA key for the same identity
  other_pq.Peer.PQ = NewAccount().Me->Bundle().PQ;
  const std::string before = Stored(s.desk);
  EXPECT_TRUE(s.Take(other_pq).error().Is(ErrDevList()));
  EXPECT_EQ(Stored(s.desk), before);
  update.Trust = 2;
  ASSERT_TRUE(s.Take(update));
  EXPECT_EQ(c.Trust, 2);
}

// The phone merged Vera's old record into a new one with new keys; the
// desktop holds the new keys under another contact, which is folded into
// the record's ID. The merge stays even when the list that follows is
// refused.
TEST(TakeSyncContact, MergeKeptWhenTheListIsRefused) {
  for (bool bad_list : {false, true}) {
    SCOPED_TRACE(bad_list);
    Shared s;
    Account old_vera = NewAccount();
    auto [old_c, _1] = testing::Connect(s.desk, old_vera, "1111111111111111", "aaaaaaaaaaaaaaaa", false);
    auto [new_c, _2] = testing::Connect(s.desk, s.vera, "2222222222222222", "bbbbbbbbbbbbbbbb", false);
    // The record has the ID of the old contact and the keys of the new one, which is what makes
    // the two held contacts one person.
    SyncContact sc = RecordOf(s.vera, "1111111111111111");
    sc.Trust = 2;
    if (bad_list) {
      Device mine = testing::Linked(4, 0x70);
      mine.DH = s.desk.Me->Bundle().DH;
      sc.Devs = SignedList(s.vera, 1, {mine});
    }
    Status st = s.Take(sc);
    // Only the result differs between the two runs. The checks after it are the same for both,
    // since the merge and the raised trust stand even when the list is refused.
    EXPECT_EQ(st.has_value(), !bad_list);
    EXPECT_EQ(s.merged, "2222222222222222");
    ASSERT_EQ(s.desk.ContactByID("2222222222222222"), nullptr);
    std::shared_ptr<Contact> c = s.desk.ContactByID("1111111111111111");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Peer.Sign, s.vera.Me->Bundle().Sign);
    EXPECT_EQ(c->Trust, 2);
  }
}

TEST(SyncContactOf, SharedOnlyFromTheMainDevice) {
  testing::Pair p = testing::NewPair();
  Contact& bob = *p.bob_at_alice;
  bob.Name = " Bob ";
  bob.Devs = SignedList(p.bob, 1, {});
  std::optional<SyncContact> sc = SyncContactOf(p.alice, bob);
  ASSERT_TRUE(sc);
  // The name is trimmed for the record, so stray spaces in the local name do not travel.
  EXPECT_EQ(sc->Name, "Bob");
  EXPECT_EQ(sc->Peer, bob.Peer);
  EXPECT_EQ(*sc->Devs, *bob.Devs);
  EXPECT_TRUE(valid(&*sc));

  // Two contacts that must not be shared yet: one without an ML-DSA key and one whose handshake is
  // still waiting.
  Contact no_pq = bob;
  no_pq.Peer.PQ.clear();
  Contact pending = bob;
  pending.WaitTr = Bytes(32, 1);
  EXPECT_FALSE(SyncContactOf(p.alice, no_pq));
  EXPECT_FALSE(SyncContactOf(p.alice, pending));
  Account desk = LinkNew(p.alice, 7, kT);
  // The same contact was shareable from the phone above, so the refusal comes from the role of the
  // account alone.
  EXPECT_FALSE(SyncContactOf(desk, bob));
}

// A session survives if its own intro is more than 600,000 ms after the restart or the peer's
// intro is not before it. It also needs a ratchet and an intro hash, and a negative own time rules
// it out even when the peer's time is late enough.
TEST(ResetPhone, WhichSessionSurvivesTheRestart) {
  constexpr UnixMillis r(1'000'000);
  struct Case {
    const char* name;
    bool ratchet;
    std::string ek;
    int64_t my_at, at;
    bool survives;
  };
  const Case cases[] = {
      {"own intro 600,000 after", true, "e", 1'600'000, 0, false},
      {"own intro 600,001 after", true, "e", 1'600'001, 0, true},
      {"peer's intro before", true, "e", 0, 999'999, false},
      {"peer's intro at the restart", true, "e", 0, 1'000'000, true},
      {"a negative own time", true, "e", -5, 2'000'000, false},
      {"no ratchet", false, "e", 1'600'001, 0, false},
      {"no intro hash", true, "", 1'600'001, 0, false},
  };
  for (const Case& c : cases) {
    Contact x;
    if (c.ratchet) x.R = AnyRatchet();
    DevSess& s = x.Sess[DevID{0}];
    s.EK = c.ek;
    s.MyAt = c.my_at;
    s.At = c.at;
    // A waiting outgoing intro belongs to the session, so it must stay or go together with it.
    s.Out = DevIntro{};
    resetPhone(x, r);
    const DevSess& after = x.Sess.at(DevID{0});
    EXPECT_EQ(x.R.has_value(), c.survives) << c.name;
    EXPECT_EQ(after.Out.has_value(), c.survives) << c.name;
    // The peer time ends no lower than one millisecond before the restart, whether or not the
    // session survives.
    EXPECT_GE(after.At, 999'999) << c.name;
    EXPECT_EQ(after.EK.empty(), !c.survives || c.ek.empty()) << c.name;
  }

  // The current session, from time 5, falls to the restart. The replaced one is stamped exactly at
  // the restart, which is late enough, so it takes the current one's place.
  Contact lost;  // a replaced session from the restart on comes back
  lost.R = AnyRatchet();
  DevSess& s = lost.Sess[DevID{0}];
  s.EK = "current";
  s.MyAt = 5;
  s.Lost = "theirs";
  s.LostR = AnyRatchet();
  // Copied beforehand, because the reset moves the stored ratchet into place and leaves LostR
  // empty.
  const Bytes lost_ad = s.LostR->AD;
  s.LostAt = r.count();
  resetPhone(lost, r);
  const DevSess& after = lost.Sess.at(DevID{0});
  ASSERT_TRUE(lost.R);
  EXPECT_EQ(lost.R->AD, lost_ad);
  EXPECT_EQ(after.EK, "theirs");
  EXPECT_EQ(after.At, r.count());
  // The restored session counts from the peer's intro, so At takes the value of LostAt and the own
  // time goes back to zero.
  EXPECT_EQ(after.MyAt, 0);
  EXPECT_FALSE(after.LostR);
  EXPECT_TRUE(after.Lost.empty());
}

}  // namespace
}  // namespace zelvo::core
