// Contact views and contact operations: the view's fields, verification,
// direct calls, names, deletion, merging and the two chat clean-ups.
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/account/pqupgrade.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/seal_fixture.h"
#include "engine/errors.h"
#include "engine/peer_world.h"
#include "engine/views_world.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

using testing::kBob;
using testing::ViewsWorld;

constexpr char kCarl[] = "00000000000000c0";

// The peers are real accounts with their own keys, so codes, trust and merged keys can be compared
// with what core itself computes. The helpers reach into the engine's account through With, past
// the checks of the public calls, to set up states and to read the raw record behind a view.
class ContactsTest : public ViewsWorld {
 protected:
  // Bob (and Carl) as real contacts of the engine's account.
  void Connect(const std::string& id, core::Account& peer) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      core::testing::Connect(a, peer, id, "00000000000000a0");
    });
  }
  // Hands out a copy, so nothing points into the account once With has returned. The contact must
  // exist, since the lookup is dereferenced untested.
  core::Contact Raw(const std::string& id) {
    core::Contact copy;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { copy = *a.ContactByID(id); });
    return copy;
  }
  // Changes the record directly, which lets a test set values such as Trust 2 or a waiting key
  // without going through the operations that lead there.
  void EditContact(const std::string& id, const std::function<void(core::Contact&)>& edit) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { edit(*a.ContactByID(id)); });
  }
  void MakeLinked() {
    // Having an owner is what makes the engine act as a linked device. Bob's bundle merely serves
    // as an owner here.
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.Owner = bob_.Me->Bundle(); });
  }
  core::Bundle Mine() {
    core::Bundle b;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { b = core::IDBundle(a); });
    return b;
  }
  // Two layers: the outer result tells whether the read worked, the inner optional whether the
  // record exists. A failed read also counts as not stored.
  bool Stored(const std::string& name) {
    auto raw = EngineInternals::Store(*e_)->GetRaw(name);
    return raw && raw->has_value();
  }
  // A void function, as ASSERT_FALSE needs one; it stops before error() is read from a status that
  // holds none.
  static void ExpectErr(const Status& s, const Error& want) {
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(want)) << s.error().Message();
  }

  // Members rather than locals, so a test can compare the engine's records with the peers' keys
  // after connecting them.
  core::Account bob_ = core::NewAccount();
  core::Account carl_ = core::NewAccount();
};

// The view is put together from three places: the contact record (name, timer, and PeerAt shown as
// Heard), the chat's lines (Last is the time of the newest, here 50) and the chat prefs (the
// draft).
TEST_F(ContactsTest, ViewOfAContact) {
  Connect(kBob, bob_);
  EditContact(kBob, [](core::Contact& c) {
    c.Name = "Bob";
    c.PeerAt = 777;
    c.Timer = 300;
  });
  Add(kBob, Line("m1", 50, "hi"));
  Edit(kBob, [](ChatPrefs& c) { c.Draft = "draft"; });
  auto [v, found] = e_->Contact(kBob);
  ASSERT_TRUE(found);
  const core::Bundle peer = bob_.Me->Bundle();
  EXPECT_EQ(v.ID, kBob);
  EXPECT_EQ(v.Name, "Bob");
  EXPECT_EQ(v.Timer, 300);
  EXPECT_EQ(v.AccountID, core::AccountID(peer.Sign));
  EXPECT_EQ(v.Code, core::SafetyCode(Mine(), peer));
  EXPECT_EQ(v.QR, core::SafetyQR(Mine(), peer));
  EXPECT_EQ(v.PQ, core::PQStatus(Raw(kBob)));
  EXPECT_EQ(v.Last, 50);
  EXPECT_EQ(v.Draft, "draft");
  EXPECT_EQ(v.Heard, 777);
  EXPECT_FALSE(v.Pending);
  EXPECT_FALSE(v.OldPeer);  // always on the main device
  const std::string js = json::Encode(v);
  for (const char* key : {"\"ID\":", "\"AccountID\":", "\"QR\":", "\"Heard\":777", "\"OldPeer\":false"}) {
    EXPECT_NE(js.find(key), std::string::npos) << key;
  }
  auto [me_id, me_name] = e_->Me();
  EXPECT_EQ(me_id, core::AccountID(Mine().Sign));
  EXPECT_EQ(std::get<0>(e_->BgConfig()), relay_.Base());
}

TEST_F(ContactsTest, PendingContactKeepsItsCodes) {
  Connect(kBob, bob_);
  // A filled WaitTr marks the contact as pending. Its account ID is then held back, while the
  // safety code and QR stay available for comparing.
  EditContact(kBob, [](core::Contact& c) { c.WaitTr = Bytes(32, 7); });
  engine::Contact v = e_->Contact(kBob).first;
  EXPECT_TRUE(v.Pending);
  EXPECT_EQ(v.AccountID, "");
  EXPECT_FALSE(v.Code.empty());
  EXPECT_FALSE(v.QR.empty());
}

TEST_F(ContactsTest, OldPeerOnALinkedDevice) {
  Connect(kBob, bob_);
  AddContact("only", "Member", /*group_only=*/true);
  MakeLinked();
  EXPECT_TRUE(e_->Contact(kBob).first.OldPeer);  // no device list known
  // A group-only contact is not flagged, even on a linked device.
  EXPECT_FALSE(e_->Contact("only").first.OldPeer);
}

TEST_F(ContactsTest, ListAndLookUp) {
  Connect(kBob, bob_);
  Connect(kCarl, carl_);
  AddContact("only", "Member", /*group_only=*/true);
  Edit(kCarl, [](ChatPrefs& c) { c.Hidden = true; });
  // The list leaves out hidden and group-only contacts, so only Bob remains, while a lookup by ID
  // still finds both of the others.
  std::vector<engine::Contact> all = e_->Contacts();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, kBob);
  EXPECT_TRUE(e_->Contact(kCarl).first.Hidden);
  EXPECT_TRUE(e_->Contact("only").second);
  auto [none, found] = e_->Contact("nobody");
  EXPECT_FALSE(found);
  // An unknown ID gives a default view beside the false flag.
  EXPECT_EQ(none, engine::Contact{});
  EXPECT_TRUE(e_->Messages("nobody").empty());
  Add(kBob, Line("m1", 1, "one"));
  EXPECT_EQ(e_->Messages(kBob).size(), 1u);
}

TEST_F(ContactsTest, SafetyQRMustMatchExactly) {
  Connect(kBob, bob_);
  const std::string qr = e_->Contact(kBob).first.QR;
  std::string lower = qr;
  // tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Neither a change of case nor a trailing space is forgiven, and each wrong code leaves the
  // trust at 0.
  for (const std::string& wrong : {lower, qr + " ", std::string()}) {
    EXPECT_FALSE(e_->CheckSafetyQR(kBob, wrong)) << wrong;
    EXPECT_EQ(Raw(kBob).Trust, 0);
  }
  EXPECT_FALSE(e_->CheckSafetyQR("nobody", qr));
  EXPECT_TRUE(e_->CheckSafetyQR(kBob, qr));
  EXPECT_EQ(Raw(kBob).Trust, 1);
}

TEST_F(ContactsTest, DirectCallsNeedTrustOne) {
  Connect(kBob, bob_);
  ExpectErr(e_->SetDirect("nobody", true), ErrContactNone());
  // Only trust 1 allows direct calls. Trust 2, which MergeKeys leaves behind, is refused just like
  // 0, but turning them off works at any of these levels.
  for (int64_t trust : {0, 2}) {
    EditContact(kBob, [&](core::Contact& c) { c.Trust = trust; });
    Status s = e_->SetDirect(kBob, true);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(i18n::E("err.contact.directVerified")));
    EXPECT_TRUE(e_->SetDirect(kBob, false));
  }
  // Verify overrides the 2 left by the loop, and that opens the way for SetDirect.
  ASSERT_TRUE(e_->Verify(kBob));
  ASSERT_TRUE(e_->SetDirect(kBob, true));
  EXPECT_TRUE(Raw(kBob).Direct);
  ExpectErr(e_->Verify("nobody"), ErrContactNone());
}

TEST_F(ContactsTest, NamesAreChecked) {
  Connect(kBob, bob_);
  // One row for each kind of refusal: empty, space at the edge, line break, control character,
  // broken UTF-8, and 65 bytes. The literal "a\x01" "b" is split because a hex escape would
  // otherwise swallow the b as one more digit.
  const std::string bad[] = {"", " Bob", "Bob\n", "a\x01" "b", "a\xff", std::string(65, 'x')};
  for (const std::string& name : bad) {
    Status s = e_->Rename(kBob, name);
    ASSERT_FALSE(s) << name;
    EXPECT_TRUE(s.error().Is(i18n::E("err.contact.nameBad"))) << name;
  }
  const std::string bad_account[] = {" Me", "a\x01", std::string(65, 'x')};
  for (const std::string& name : bad_account) EXPECT_FALSE(e_->SetName(name)) << name;
  ExpectErr(e_->Rename("nobody", "Bob"), ErrContactNone());
  // 64 is the longest name accepted, one below the refused row above.
  ASSERT_TRUE(e_->Rename(kBob, std::string(64, 'x')));
  EXPECT_EQ(Raw(kBob).Name, std::string(64, 'x'));
  ASSERT_TRUE(e_->SetName("Алиса"));
  EXPECT_EQ(e_->Me().second, "Алиса");
}

TEST_F(ContactsTest, LinkedDeviceRefusals) {
  Connect(kBob, bob_);
  Connect(kCarl, carl_);
  MakeLinked();
  // Renaming the account and merging keys belong to the main device and give the same error;
  // deleting a contact has an error of its own.
  ExpectErr(e_->SetName("Me"), core::ErrNotPrimary());
  ExpectErr(e_->MergeKeys(kBob, kCarl), core::ErrNotPrimary());
  ExpectErr(e_->Delete(kBob), ErrContactDeleteOnPhone());
  // The refused deletion left the contact in place.
  EXPECT_TRUE(Raw(kBob).ID == kBob);
  EXPECT_TRUE(e_->Verify(kBob));  // both roles
}

TEST_F(ContactsTest, DeleteForgetsTheChat) {
  Connect(kBob, bob_);
  AddContact("only", "Member", /*group_only=*/true);
  for (const std::string& id : {std::string(kBob), std::string("only")}) {
    Add(id, Line("m1", 1, "one"));
    // The chat has to be on disk first, or the later test that its record is gone would prove
    // nothing.
    ASSERT_TRUE(EngineInternals::SaveChat(*e_, id));
    Edit(id, [](ChatPrefs& c) { c.Color = 2; });
  }
  ASSERT_TRUE(e_->SetFolder("", "F", {kBob}));
  for (const std::string& id : {std::string(kBob), std::string("only")}) {
    ASSERT_TRUE(e_->Delete(id));
    EXPECT_FALSE(e_->Contact(id).second);
    EXPECT_FALSE(Stored("chat-" + id));
    EXPECT_FALSE(Live().Chats.contains(id));
  }
  // The folder itself stays; only the deleted chat's key leaves it.
  EXPECT_TRUE(e_->Folders()[0].Chats.empty());
  // Deleting an unknown contact counts as done, not as an error.
  EXPECT_TRUE(e_->Delete("nobody"));
}

TEST_F(ContactsTest, DropLocalForgetsInMemoryWhenThePrefsWriteFails) {
  Connect(kBob, bob_);
  Edit(kBob, [](ChatPrefs& c) { c.Pin = 3; });
  FailPrefsWrites();
  // Unlike a chat setting, which goes back when its write fails, forgetting a chat stands in
  // memory whatever the disk says.
  EngineInternals::DropLocal(*e_, kBob);
  EXPECT_FALSE(Live().Chats.contains(kBob));
}

// Both contacts exist before each test. MergeKeys(old, fresh) keeps the first ID and its chat,
// moves the second one's keys and lines into it, and drops the second.
class MergeTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    Connect(kBob, bob_);
    Connect(kCarl, carl_);  // the same person's new record
  }
};

TEST_F(MergeTest, RefusesMissingAndEqualPairs) {
  ExpectErr(e_->MergeKeys(kBob, kBob), ErrContactNone());
  ExpectErr(e_->MergeKeys(kBob, "nobody"), ErrContactNone());
  ExpectErr(e_->MergeKeys("nobody", kCarl), ErrContactNone());
}

TEST_F(MergeTest, MovesKeysAndLinesKeepingOneCopyOfEach) {
  Add(kBob, Line("same", 1, "old copy"));
  Add(kBob, Line("b", 2, "bob"));
  Add(kCarl, Line("same", 3, "fresh copy"));
  Add(kCarl, Line("c", 4, "carl"));
  // Puts Carl's chat on disk, so that its absence at the end shows the merge removed it.
  ASSERT_TRUE(EngineInternals::SaveChat(*e_, kCarl));
  ASSERT_TRUE(e_->MergeKeys(kBob, kCarl));
  EXPECT_FALSE(e_->Contact(kCarl).second);
  core::Contact merged = Raw(kBob);
  // The merged contact has new keys, so its trust is neither kept nor reset to 0 but becomes 2,
  // and direct calls need a new Verify.
  EXPECT_EQ(merged.Trust, 2);
  EXPECT_EQ(merged.Peer, carl_.Me->Bundle());
  std::vector<std::string> ids;
  for (const core::Msg& m : e_->Messages(kBob)) ids.push_back(m.ID.str() + ":" + m.Text.str());
  // The old chat's lines come first, then those of the fresh one. For an ID held by both, the old
  // copy wins: "same" keeps "old copy" although the other has the later time.
  EXPECT_EQ(ids, (std::vector<std::string>{"same:old copy", "b:bob", "c:carl"}));
  EXPECT_FALSE(Stored("chat-" + std::string(kCarl)));
}

TEST_F(MergeTest, AHiddenFreshChatHidesTheOldOne) {
  Edit(kBob, [](ChatPrefs& c) {
    c.Pin = 9;
    c.Color = 4;
  });
  // Folders for both sides: the old chat must leave F and the dropped key must leave G.
  ASSERT_TRUE(e_->SetFolder("", "F", {kBob, "self"}));
  ASSERT_TRUE(e_->SetFolder("", "G", {kCarl}));
  Edit(kCarl, [](ChatPrefs& c) {
    c.Hidden = true;
    c.Color = 7;
  });
  ASSERT_TRUE(e_->MergeKeys(kBob, kCarl));
  Prefs p = Live();
  EXPECT_FALSE(p.Chats.contains(kCarl));
  // Hidden comes from the fresh chat, and being hidden costs the old one its pin of 9. The old
  // colour 4 wins over 7. Fields not named here must have their defaults, so this also tests that
  // Pin is 0.
  EXPECT_EQ(p.Chats[kBob], (ChatPrefs{.Hidden = true, .Color = 4}));
  // Only the hidden chat's key was taken out; "self" keeps its place.
  EXPECT_EQ(p.Folders[0].Chats, std::vector<std::string>{"self"});
  EXPECT_TRUE(p.Folders[1].Chats.empty());
}

TEST_F(MergeTest, MediaFollowsTheLine) {
  // Media records are stored under a key made of chat and line ID, so moving a line to another
  // chat means copying its bytes to a new key and deleting the old one.
  core::Msg photo = Line("p", 1, "");
  photo.Photo = core::PhotoRef{};
  core::Msg voice = Line("v", 2, "");
  voice.Media = core::MediaRef{.Mime = "audio/ogg"};
  Add(kCarl, photo);
  Add(kCarl, voice);
  auto st = EngineInternals::Store(*e_);
  ASSERT_TRUE(st->PutRaw(MediaKey(kCarl, "p"), AsBytes("photo bytes")));
  ASSERT_TRUE(st->PutRaw(MediaKey(kCarl, "v"), AsBytes("voice bytes")));
  // The voice note's copy fails: its record still goes, since nothing could
  // reach it under the dropped chat's key.
  disk_->Inject({.op = store::testkit::DiskOp::kWrite, .names = {MediaKey(kBob, "v")}});
  // A failed media copy does not fail the merge: the voice line still moves, only without its
  // bytes.
  ASSERT_TRUE(e_->MergeKeys(kBob, kCarl));
  auto moved = st->GetRaw(MediaKey(kBob, "p"));
  ASSERT_TRUE(moved && moved->has_value());
  EXPECT_EQ(**moved, ToBytes("photo bytes"));
  for (const std::string& key : {MediaKey(kCarl, "p"), MediaKey(kCarl, "v"), MediaKey(kBob, "v")}) {
    EXPECT_FALSE(Stored(key)) << key;
  }
  EXPECT_EQ(e_->Messages(kBob).size(), 2u);  // both lines moved
}

TEST_F(MergeTest, PrefsWriteFailureIsReturnedAndAppliedInMemory) {
  // Hiding the fresh chat gives the merge a change to the prefs that can be seen in memory.
  Edit(kCarl, [](ChatPrefs& c) { c.Hidden = true; });
  FailPrefsWrites();
  Status s = e_->MergeKeys(kBob, kCarl);
  ASSERT_FALSE(s);
  // The error reports only the lost write. The merge is not taken back: the chat is hidden and the
  // new keys are in place with trust 2.
  EXPECT_TRUE(Live().Chats[kBob].Hidden);
  EXPECT_EQ(Raw(kBob).Trust, 2);
}

// SameName looks for an older contact that may be the same person: another ID, exactly the same
// name, and nothing heard for at least a day.
TEST(SameNameTest, Table) {
  // Ten days, 864'000'000 ms. A contact last heard at 777'600'000 has been quiet for exactly one
  // day and matches; one heard a millisecond later does not.
  const int64_t now = 10 * 86'400'000LL;
  const int64_t day = 86'400'000;
  auto c = [](std::string id, std::string name, int64_t heard) {
    return engine::Contact{.ID = std::move(id), .Name = std::move(name), .Heard = heard};
  };
  const engine::Contact fresh = c("new", "Bob", now);
  struct Case {
    std::string name;
    std::vector<engine::Contact> list;
    std::string want;  // "" none
  } cases[] = {
      {"quiet a day", {fresh, c("old", "Bob", now - day)}, "old"},
      {"heard recently", {c("old", "Bob", now - day + 1), fresh}, ""},
      {"never heard", {c("old", "Bob", 0)}, "old"},
      {"first of two", {c("a", "Bob", 0), c("b", "Bob", 0)}, "a"},
      {"exact name", {c("old", "bob", 0), c("old2", "Bob ", 0)}, ""},
      {"itself only", {fresh}, ""},
  };
  for (const Case& t : cases) {
    auto got = SameName(t.list, fresh, now);
    // A Heard of 0 counts as quiet, and with several matches the first in the list is taken, so
    // "a" is given before "b".
    EXPECT_EQ(got ? got->ID : "", t.want) << t.name;
  }
  // Two empty names are equal, yet they say nothing about the person, so they give no match.
  EXPECT_FALSE(SameName({c("old", "", 0)}, c("new", "", now), now));
}

}  // namespace
}  // namespace zelvo::engine
