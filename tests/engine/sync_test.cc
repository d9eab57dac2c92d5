// Records between the devices of one account: who sends and takes which
// operation, and what each does on the device that takes it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/account/body.h"
#include "core/account/sync.h"
#include "core/ids.h"
#include "engine/sync_world.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

using testing::RecordingHost;
using testing::SyncWorld;

// Message IDs of lines made by hand.
const std::string kA(32, 'a'), kB(32, 'b'), kC(32, 'c'), kMine(32, '1'), kPlain(32, '2'), kOnce(32, '3');

class SyncTest : public SyncWorld {
 protected:
  core::Sync ForBob(std::string op) { return core::Sync{.Op = std::move(op), .Peer = BobSign()}; }
  core::Msg Incoming(const std::string& id, int64_t ttl = 0) {
    core::Msg m;
    m.ID = id;
    m.At = clock_.Now().count();
    m.Text = "от Боба " + id;
    m.TTL = ttl;
    return m;
  }
  bool Changed(RecordingHost& host, const std::string& chat) {
    auto changes = host.Changes();
    return std::find(changes.begin(), changes.end(), chat) != changes.end();
  }
};

// Every operation leaves as one row per other own device, with the expiry
// asked for; the device it reaches takes it or refuses it by who sent it.
TEST_F(SyncTest, EachOperationReachesTheOtherDeviceOrIsRefused) {
  core::Body text = core::NewBody("text", clock_.Now());
  text.Text = "копия";
  struct Case {
    const char* op;
    core::Sync s;
    bool main_to_linked;
    bool linked_to_main;
  };
  const Case cases[] = {
      {"in", {.Op = "in", .Peer = BobSign(), .Msg = text}, true, false},
      {"sent", {.Op = "sent", .Peer = BobSign(), .Msg = text}, true, true},
      {"read", {.Op = "read", .Peer = BobSign(), .Ref = core::NewID()}, true, true},
      {"once", {.Op = "once", .Peer = BobSign(), .Ref = core::NewID()}, true, true},
      {"call", {.Op = "call", .Peer = BobSign(), .Ref = core::NewID(),
                .Call = core::CallNote{.Kind = "audio", .Dur = 3, .Why = "hangup"}}, true, true},
      {"chat", {.Op = "chat", .Peer = BobSign(), .Chat = core::SyncChat{.Pin = 0, .Arch = false}}, true, true},
      {"name", {.Op = "name", .Peer = BobSign(), .Name = "Боб"}, true, true},
      {"trust", {.Op = "trust", .Peer = BobSign()}, false, true},
      {"delete", {.Op = "delete", .Peer = Bytes(32, 0x77)}, true, false},
      {"folders", {.Op = "folders"}, true, true},
      {"hidden", {.Op = "hidden"}, true, false},
      {"me", {.Op = "me", .Name = "Алиса"}, true, false},
      {"alive", {.Op = "alive"}, false, true},
      {"unlink", {.Op = "unlink"}, true, false},
  };
  // The sessions between the two devices begin with a record each takes.
  ASSERT_TRUE(Pass(*phone_, *desk_, core::Sync{.Op = "folders"}));
  ASSERT_TRUE(Pass(*desk_, *phone_, core::Sync{.Op = "folders"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    for (bool from_phone : {false, true}) {
      Engine& from = from_phone ? *phone_ : *desk_;
      Engine& to = from_phone ? *desk_ : *phone_;
      const int64_t until = clock_.Now().count() + 45'000;
      ASSERT_TRUE(EngineInternals::SyncOut(from, until, c.s));
      const std::vector<Outgoing> rows = OwnRows(from);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].Dev.v, from_phone ? 7 : 0);
      EXPECT_EQ(rows[0].Until, until);
      EXPECT_EQ(Carry(from, to), (from_phone ? c.main_to_linked : c.linked_to_main) ? 1 : 0)
          << (from_phone ? "phone to desktop" : "desktop to phone");
    }
  }
}

// The desktop's "bye" is taken by the phone, which then unlinks it at
// once: no notice goes back and its mailbox is closed without delay. The
// phone's "bye" is refused by the desktop.
TEST_F(SyncTest, ByeFromTheDesktopUnlinksItOnThePhone) {
  ASSERT_TRUE(Pass(*phone_, *desk_, core::Sync{.Op = "folders"}));
  ASSERT_TRUE(Pass(*desk_, *phone_, core::Sync{.Op = "folders"}));
  EXPECT_FALSE(Pass(*phone_, *desk_, core::Sync{.Op = "bye"}));
  EXPECT_FALSE(desk_->Unlinked());
  ASSERT_EQ(phone_->Devices().size(), 2u);

  const int64_t until = clock_.Now().count() + 45'000;
  ASSERT_TRUE(EngineInternals::SyncOut(*desk_, until, core::Sync{.Op = "bye"}));
  const std::vector<Outgoing> rows = OwnRows(*desk_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Dev.v, 0u);
  EXPECT_EQ(rows[0].Until, until);
  EXPECT_EQ(Carry(*desk_, *phone_), 1);
  const std::vector<DeviceInfo> left = phone_->Devices();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].This);
  EXPECT_TRUE(OwnRows(*phone_).empty());
  EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) {
    ASSERT_EQ(s.Closing.size(), 1u);
    EXPECT_EQ(s.Closing[0].At, clock_.Now().count());
  });
}

// With no other device nothing is queued and every sending path succeeds.
TEST_F(SyncTest, AloneNothingIsQueued) {
  store::testkit::MemVault vault;
  auto alone = Engine::OpenOn(store::NewMemDisk(), vault, relay_.Base(), clock_, Options());
  ASSERT_TRUE(alone.has_value());
  Engine& e = **alone;
  EXPECT_TRUE(EngineInternals::SyncOut(e, 0, core::Sync{.Op = "folders"}));
  EXPECT_TRUE(e.SetName("Одна"));
  EXPECT_TRUE(e.SetDefaultTimer(300));
  EXPECT_TRUE(e.SendText(std::string(kSelfChat), "заметка"));
  EXPECT_EQ(e.Pending(), 0);
  e.Close();
}

// A hidden chat and a contact awaiting its key transition send nothing;
// a hidden chat has no sync key but is listed in the hidden set.
TEST_F(SyncTest, HiddenAndPendingChatsSendNothing) {
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, kBob, [](ChatPrefs& p) { p.Hidden = true; }));
  ASSERT_TRUE(phone_->Rename(kBob, "Борис"));
  EXPECT_TRUE(OwnRows(*phone_).empty());
  EXPECT_FALSE(EngineInternals::SyncKeyOf(*phone_, kBob));
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, kBob, [](ChatPrefs& p) { p.Hidden = false; }));
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "b0";
  EXPECT_EQ(EngineInternals::SyncKeyOf(*phone_, kBob), "p" + hex);
  EngineInternals::With(*phone_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->WaitTr = Bytes{1}; });
  ASSERT_TRUE(phone_->Rename(kBob, "Борис"));
  EXPECT_TRUE(OwnRows(*phone_).empty());
}

// The receiving side of the chat-list records.
TEST_F(SyncTest, PinRuleAndArchive) {
  // Five visible pinned chats on the desktop.
  for (int i = 0; i < 5; ++i) {
    const std::string id = "c" + std::string(15, static_cast<char>('0' + i));
    AddContact(*desk_, id, "Контакт", Bytes(32, static_cast<uint8_t>(i + 1)));
    ASSERT_TRUE(EngineInternals::SetCP(*desk_, id, [i](ChatPrefs& p) { p.Pin = 10 + i; }));
  }
  core::Sync pin = ForBob("chat");
  pin.Chat = core::SyncChat{.Pin = 500};
  ASSERT_TRUE(Pass(*phone_, *desk_, pin));
  EXPECT_EQ(CP(*desk_, kBob).Pin, 0);
  // A chat pinned already takes the new stamp.
  const std::string first = "c" + std::string(15, '0');
  core::Sync again{.Op = "chat", .Peer = Bytes(32, 1), .Chat = core::SyncChat{.Pin = 900}};
  AddContact(*phone_, first, "Контакт", Bytes(32, 1));
  ASSERT_TRUE(Pass(*phone_, *desk_, again));
  EXPECT_EQ(CP(*desk_, first).Pin, 900);
  // Archiving always unpins.
  again.Chat = core::SyncChat{.Pin = 901, .Arch = true};
  ASSERT_TRUE(Pass(*phone_, *desk_, again));
  EXPECT_EQ(CP(*desk_, first).Pin, 0);
  EXPECT_TRUE(CP(*desk_, first).Archived);
}

TEST_F(SyncTest, ReadMarksUpToTheRef) {
  ASSERT_TRUE(EngineInternals::AddLine(*desk_, kBob, Incoming(kA, 30)));
  ASSERT_TRUE(EngineInternals::AddLine(*desk_, kBob, Incoming(kB)));
  ASSERT_TRUE(EngineInternals::AddLine(*desk_, kBob, Incoming(kC)));
  core::Sync read = ForBob("read");
  read.Ref = core::NewID();
  ASSERT_TRUE(Pass(*phone_, *desk_, read));
  EXPECT_EQ(Line(*desk_, kBob, kA)->SeenAt, 0);
  EXPECT_FALSE(Changed(desk_host_, kBob));

  read.Ref = kB;
  ASSERT_TRUE(Pass(*phone_, *desk_, read));
  const int64_t now = clock_.Now().count();
  EXPECT_EQ(Line(*desk_, kBob, kA)->SeenAt, now);
  EXPECT_EQ(Line(*desk_, kBob, kA)->Expire, now + 30'000);
  EXPECT_EQ(Line(*desk_, kBob, kB)->SeenAt, now);
  EXPECT_EQ(Line(*desk_, kBob, kB)->Expire, 0);
  EXPECT_EQ(Line(*desk_, kBob, kC)->SeenAt, 0);
  EXPECT_TRUE(Changed(desk_host_, kBob));
}

TEST_F(SyncTest, OnceRemovesOnlyAnIncomingViewOnceLine) {
  core::Msg mine = Incoming(kMine);
  mine.Mine = true;
  mine.Photo = core::PhotoRef{.W = 1, .H = 1, .Once = true};
  core::Msg plain = Incoming(kPlain);
  plain.Photo = core::PhotoRef{.W = 1, .H = 1};
  core::Msg once = Incoming(kOnce);
  once.Photo = core::PhotoRef{.W = 1, .H = 1, .Once = true};
  for (const core::Msg& m : {mine, plain, once}) ASSERT_TRUE(EngineInternals::AddLine(*desk_, kBob, m));
  ASSERT_TRUE(EngineInternals::PutMedia(*desk_, kBob, kOnce, ToBytes("jpeg")));
  for (const std::string& id : {kMine, kPlain, kOnce}) {
    core::Sync s = ForBob("once");
    s.Ref = id;
    ASSERT_TRUE(Pass(*phone_, *desk_, s));
  }
  EXPECT_TRUE(Line(*desk_, kBob, kMine));
  EXPECT_TRUE(Line(*desk_, kBob, kPlain));
  EXPECT_FALSE(Line(*desk_, kBob, kOnce));
  EXPECT_FALSE(EngineInternals::Media(*desk_, kBob, kOnce));
}

// A folder list the desktop cannot take (two names that fold alike) is
// refused whole; a good one replaces the folders in local terms.
TEST_F(SyncTest, FoldersInLocalTerms) {
  const std::string bob_key = *EngineInternals::SyncKeyOf(*phone_, kBob);
  core::Sync s{.Op = "folders"};
  s.Folders = std::vector<core::SyncFolder>{{"Работа", {bob_key, "g" + std::string(32, 'e')}}, {"Дом", {}}};
  ASSERT_TRUE(Pass(*phone_, *desk_, s));
  Prefs p;
  EngineInternals::With(*desk_, [&](core::Account&, State&, Prefs& live) { p = live; });
  ASSERT_EQ(p.Folders.size(), 2u);
  EXPECT_EQ(p.Folders[0].Chats, std::vector<std::string>{kBob});
  EXPECT_TRUE(p.Folders[1].Chats.empty());

  s.Folders = std::vector<core::SyncFolder>{{"Друзья", {}}, {"ДРУЗЬЯ", {}}};
  ASSERT_TRUE(Pass(*phone_, *desk_, s));
  EngineInternals::With(*desk_, [&](core::Account&, State&, Prefs& live) { p = live; });
  ASSERT_EQ(p.Folders.size(), 2u);
  EXPECT_EQ(p.Folders[0].Name, "Работа");
}

// The main device's settings; a linked device's attempt is refused and
// changes nothing.
TEST_F(SyncTest, MeFromTheMainDeviceOnly) {
  core::Sync me{.Op = "me", .Name = "Алиса", .RR = false, .Timer = 300};
  ASSERT_TRUE(Pass(*phone_, *desk_, me));
  EXPECT_FALSE(desk_->ReadReceipts());
  EXPECT_EQ(desk_->Settings().DefaultTimer, 300);
  me.Name = "";
  me.RR = true;
  ASSERT_TRUE(Pass(*phone_, *desk_, me));
  EngineInternals::With(*desk_, [](core::Account& a, State&, Prefs&) { EXPECT_EQ(a.Name, "Алиса"); });
  EXPECT_TRUE(desk_->ReadReceipts());

  EXPECT_FALSE(Pass(*desk_, *phone_, core::Sync{.Op = "me", .Name = "Чужая"}));
  EngineInternals::With(*phone_, [](core::Account& a, State&, Prefs&) { EXPECT_NE(a.Name, "Чужая"); });
}

TEST_F(SyncTest, NameTrustAndDelete) {
  core::Sync name = ForBob("name");
  name.Name = "Борис";
  ASSERT_TRUE(Pass(*desk_, *phone_, name));
  EXPECT_EQ(phone_->Contact(kBob).first.Name, "Борис");

  ASSERT_TRUE(Pass(*desk_, *phone_, ForBob("trust")));
  EngineInternals::With(*phone_, [](core::Account& a, State&, Prefs&) { EXPECT_EQ(a.ContactByID(kBob)->Trust, 1); });
  // Refused on the linked device.
  EXPECT_FALSE(Pass(*phone_, *desk_, ForBob("trust")));

  // A group-only contact is not deleted; a contact is, with its chat and rows.
  AddContact(*desk_, "9999999999999999", "Член группы", Bytes(32, 0x99), true);
  ASSERT_TRUE(Pass(*phone_, *desk_, core::Sync{.Op = "delete", .Peer = Bytes(32, 0x99)}));
  EXPECT_TRUE(desk_->Contact("9999999999999999").second);
  ASSERT_TRUE(EngineInternals::AddLine(*desk_, kBob, Incoming("x")));
  ASSERT_TRUE(Pass(*phone_, *desk_, ForBob("delete")));
  EXPECT_FALSE(desk_->Contact(kBob).second);
  EXPECT_TRUE(EngineInternals::Messages(*desk_, kBob).empty());
}

// The hidden list: a newly hidden chat is wiped and stays empty; a group
// the desktop does not have yet is refused when its bodies come; a group
// left out of a later list shows again.
TEST_F(SyncTest, HiddenListWipesAndBlocks) {
  ASSERT_TRUE(EngineInternals::AddLine(*desk_, kBob, Incoming("x")));
  ASSERT_TRUE(EngineInternals::PutMedia(*desk_, kBob, "x", ToBytes("jpeg")));
  ASSERT_TRUE(EngineInternals::SetCP(*desk_, kBob, [](ChatPrefs& p) { p.Pin = 5; }));
  const std::string later = std::string(32, 'f');
  core::Sync hidden{.Op = "hidden"};
  hidden.Chats = std::vector<std::string>{*EngineInternals::SyncKeyOf(*phone_, kBob), "g" + later, "g" + Group()};
  ASSERT_TRUE(Pass(*phone_, *desk_, hidden));
  EXPECT_TRUE(CP(*desk_, kBob).Hidden);
  EXPECT_EQ(CP(*desk_, kBob).Pin, 0);
  EXPECT_TRUE(EngineInternals::Messages(*desk_, kBob).empty());
  EXPECT_FALSE(EngineInternals::Media(*desk_, kBob, "x"));
  EXPECT_TRUE(EngineInternals::SkipGroup(*desk_, later));
  EXPECT_TRUE(EngineInternals::SkipGroup(*desk_, Group()));
  EXPECT_FALSE(EngineInternals::SkipGroup(*phone_, Group()));

  // A copy of a message to the hidden chat leaves no line.
  core::Body text = core::NewBody("text", clock_.Now());
  text.Text = "не видно";
  ASSERT_TRUE(Pass(*phone_, *desk_, core::Sync{.Op = "sent", .Peer = BobSign(), .Msg = text}));
  EXPECT_TRUE(EngineInternals::Messages(*desk_, kBob).empty());
  const HomeList home = desk_->Home("");
  EXPECT_TRUE(std::none_of(home.Items.begin(), home.Items.end(), [](const HomeItem& h) { return h.Chat == kBob; }));

  // The next list names only Bob: the group shows again, Bob stays hidden.
  hidden.Chats = std::vector<std::string>{*EngineInternals::SyncKeyOf(*phone_, kBob)};
  ASSERT_TRUE(Pass(*phone_, *desk_, hidden));
  EXPECT_FALSE(EngineInternals::SkipGroup(*desk_, Group()));
  EXPECT_FALSE(EngineInternals::SkipGroup(*desk_, later));
  EXPECT_TRUE(CP(*desk_, kBob).Hidden);
}

// A linked device keeps nothing of a hidden contact up to date, its name
// included, as it refuses the other operations on it.
TEST_F(SyncTest, NameOfAHiddenContactIsNotTakenOnTheLinkedDevice) {
  auto desk_name = [&] {
    std::string name;
    EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) { name = a.ContactByID(kBob)->Name; });
    return name;
  };
  core::Sync name = ForBob("name");
  name.Name = "Борис";
  ASSERT_TRUE(Pass(*phone_, *desk_, name));
  ASSERT_EQ(desk_name(), "Борис");
  core::Sync hidden{.Op = "hidden"};
  hidden.Chats = std::vector<std::string>{*EngineInternals::SyncKeyOf(*phone_, kBob)};
  ASSERT_TRUE(Pass(*phone_, *desk_, hidden));
  name.Name = "Боря";
  (void)Pass(*phone_, *desk_, name);
  EXPECT_EQ(desk_name(), "Борис");
}

// The linked device's steps of a contact record the protocol layer took.
TEST_F(SyncTest, ContactSinceAndMerge) {
  core::Sync contact{.Op = "contact", .Contact = core::SyncContact{.ID = kBob}};
  ASSERT_TRUE(EngineInternals::SetCP(*desk_, kBob, [](ChatPrefs& p) {
    p.Hidden = true;
    p.SinceSrc = 5'000;
  }));
  contact.Since = 5'000;
  EngineInternals::ApplySync(*desk_, contact);
  EXPECT_TRUE(CP(*desk_, kBob).Hidden);
  contact.Since = 6'000;
  EngineInternals::ApplySync(*desk_, contact);
  EXPECT_FALSE(CP(*desk_, kBob).Hidden);
  EXPECT_EQ(CP(*desk_, kBob).SinceSrc, 6'000);
  EXPECT_EQ(CP(*desk_, kBob).Since, clock_.Now().count());

  // A merged record's chat moves into the contact's.
  AddContact(*desk_, "aaaaaaaaaaaaaaaa", "Старый Боб", Bytes(32, 0xaa));
  ASSERT_TRUE(EngineInternals::AddLine(*desk_, "aaaaaaaaaaaaaaaa", Incoming("old")));
  contact.Since = 0;
  contact.Merged = "aaaaaaaaaaaaaaaa";
  EngineInternals::ApplySync(*desk_, contact);
  EXPECT_TRUE(Line(*desk_, kBob, "old"));
  EXPECT_TRUE(EngineInternals::Messages(*desk_, "aaaaaaaaaaaaaaaa").empty());
}

// A contact's announced restore: its undelivered rows go and the own lines
// of the last ten minutes before it count as not delivered.
TEST_F(SyncTest, ContactResetCountsRecentOwnLines) {
  const int64_t reset = clock_.Now().count();
  struct Case {
    const char* name;
    int64_t before;  // ms before the reset the own line was sent
    bool counted;
  };
  const Case cases[] = {{"nine minutes", 540'000, true}, {"eleven minutes", 660'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineInternals::DropLocal(*desk_, kBob);
    core::Msg own = Incoming("own");
    own.Mine = true;
    own.At = reset - c.before;
    ASSERT_TRUE(EngineInternals::AddLine(*desk_, kBob, own));
    EngineInternals::ApplySync(*desk_, core::Sync{.Op = "contact", .Contact = core::SyncContact{.ID = kBob},
                                                  .Reset = reset});
    std::vector<std::string> keys;
    for (const core::Msg& m : EngineInternals::Messages(*desk_, kBob)) {
      if (!m.Sys.empty()) keys.push_back(m.SysK->k);
    }
    std::vector<std::string> want{"sys.restore.peer"};
    if (c.counted) want.push_back("sys.restore.notSent");
    EXPECT_EQ(keys, want);
  }
}

// A contact record whose device list added one device and removed another:
// the removed device's rows leave the outbox, and the chat takes a line for
// each and is stored, except for a group-only contact.
TEST_F(SyncTest, ContactDeviceChangesWriteLines) {
  const int64_t added_s = clock_.Now().count() / 1'000 - 60;
  struct Case {
    const char* id;
    bool group_only;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"c1c1c1c1c1c1c1c1", false, {"sys.dev.new", "sys.dev.gone"}},
      {"c2c2c2c2c2c2c2c2", true, {}},
  };
  uint8_t sign = 0xc1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    AddContact(*desk_, c.id, "Вера", Bytes(32, sign++), c.group_only);
    EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) {
      std::shared_ptr<core::Contact> k = a.ContactByID(c.id);
      k->Added = added_s;
      // What taking the record's newer list leaves for the engine.
      k->DevAdded = {core::Device{.ID = core::DevID{4}, .At = clock_.Now().count()}};
      k->DevRemoved = {core::Device{.ID = core::DevID{3}, .At = added_s * 1'000}};
    });
    auto row = [&](uint64_t dev) {
      return Outgoing{.ID = core::NewID(), .Contact = c.id, .At = clock_.Now().count(), .Dev = core::DevID{dev}};
    };
    EngineInternals::AddRows(*desk_, {row(3), row(0)});
    const size_t changes_before = desk_host_.Changes().size();

    EngineInternals::ApplySync(*desk_, core::Sync{.Op = "contact", .Contact = core::SyncContact{.ID = c.id}});
    std::vector<uint64_t> devs;
    for (const Outgoing& r : EngineInternals::Outbox(*desk_)) {
      if (r.Contact == c.id) devs.push_back(r.Dev.v);
    }
    EXPECT_EQ(devs, std::vector<uint64_t>{0});
    std::vector<std::string> keys;
    for (const core::Msg& m : EngineInternals::Messages(*desk_, c.id)) keys.push_back(m.SysK.get().k);
    EXPECT_EQ(keys, c.want);
    const std::vector<std::string> changes = desk_host_.Changes();
    EXPECT_EQ(std::find(changes.begin() + changes_before, changes.end(), c.id) != changes.end(), !c.group_only);
    std::optional<Bytes> stored = EngineInternals::Raw(*desk_, std::string("chat-") + c.id);
    EXPECT_EQ(stored.has_value(), !c.group_only);
    if (stored) {
      auto chat = json::Decode<core::Chat>(AsString(*stored));
      ASSERT_TRUE(chat);
      EXPECT_EQ(chat->Msgs.size(), c.want.size());
    }
    // The lists were taken: the same record again adds nothing.
    EngineInternals::ApplySync(*desk_, core::Sync{.Op = "contact", .Contact = core::SyncContact{.ID = c.id}});
    EXPECT_EQ(EngineInternals::Messages(*desk_, c.id).size(), c.want.size());
  }
}

// Rows to the contact's account go, with the chat messages among them;
// rows to one of its devices and to others stay.
TEST_F(SyncTest, DropOutToIDsKeepsDeviceRows) {
  auto row = [](std::string id, std::string contact, uint32_t dev, std::string chat, std::string msg) {
    Outgoing r;
    r.ID = std::move(id);
    r.Contact = std::move(contact);
    r.Dev = core::DevID{dev};
    r.Chat = std::move(chat);
    r.Msg = std::move(msg);
    return r;
  };
  EngineInternals::AddRows(*desk_, {row("1", kBob, 0, "", "m1"), row("2", kBob, 0, kBob, "m2"),
                                    row("3", kBob, 0, GroupKey(), "m3"), row("4", kBob, 0, "", ""),
                                    row("5", kBob, 4, "", "m5"), row("6", "other", 0, "", "m6")});
  EXPECT_EQ(EngineInternals::DropOutToIDs(*desk_, kBob), (std::set<std::string>{"m1", "m2"}));
  std::vector<std::string> left;
  for (const Outgoing& r : EngineInternals::Outbox(*desk_)) left.push_back(r.ID);
  EXPECT_EQ(left, (std::vector<std::string>{"5", "6"}));
}

TEST_F(SyncTest, NoticeSkipsMutedChats) {
  ASSERT_TRUE(EngineInternals::SetCP(*desk_, kBob, [&](ChatPrefs& p) { p.MuteUntil = clock_.Now().count() + 1; }));
  ASSERT_TRUE(EngineInternals::SetCP(*desk_, GroupKey(), [&](ChatPrefs& p) {
    p.MuteUntil = clock_.Now().count();
    p.Sound = "bell";
  }));
  EngineInternals::Note(*desk_, kBob, false);
  EngineInternals::Note(*desk_, GroupKey(), true);
  EXPECT_EQ(EngineInternals::TakeNotes(*desk_), (std::vector<Notice>{{GroupKey(), true, "bell"}}));
}

}  // namespace
}  // namespace zelvo::engine
