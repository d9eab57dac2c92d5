// Preferences and drafts: defaults, the setters, the two edit steps with
// their rollback, and the drafts.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/engine_world.h"
#include "engine/errors.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::EngineWorld;

constexpr char kPeer[] = "00000000000000a1";
constexpr char kGroupOnly[] = "00000000000000a2";
// A group's chat name is "g" followed by its 32-character ID. AddChats stores the group under the
// bare ID, so both places must use the same 32 characters or the draft tests would not find the
// group.
const std::string kGroupChat = "g" + std::string(32, 'c');

// The tests look at the preferences from three sides: Settings() for what a caller sees, Live()
// for the record in memory, and StoredPrefs() for the bytes in the store. Comparing them after a
// failed write shows whether the engine put the old values back.
class PrefsTest : public EngineWorld {
 protected:
  void SetUp() override {
    e_ = Open();
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to dereference a
    // null e_.
    ASSERT_TRUE(e_);
  }

  // The prefs record as the store holds it.
  std::string StoredPrefs() {
    // Two layers can be empty here: the read itself may fail, or it may succeed and find no
    // record. EXPECT_TRUE does not leave the helper, so the return statement tests both layers
    // again before dereferencing.
    auto raw = OpenStore()->GetRaw("prefs");
    EXPECT_TRUE(raw && raw->has_value());
    return raw && raw->has_value() ? std::string((*raw)->begin(), (*raw)->end()) : std::string();
  }
  // Copies the record out inside the callback, so a test can hold a "before" value and compare it
  // after later edits.
  Prefs Live() {
    Prefs p;
    EngineInternals::With(*e_, [&](core::Account&, State&, Prefs& live) { p = live; });
    return p;
  }
  // The fault stays in force over several writes, until disk_->Heal(). It names the prefs record
  // alone.
  void FailPrefsWrites() { disk_->Inject({.op = DiskOp::kWrite, .names = {"prefs"}}); }

  // Reopens the engine on the same store.
  void Reopen() {
    // Open() is evaluated before the assignment destroys the old engine. Without Close() first,
    // two engines would have the same store open at once.
    e_->Close();
    e_ = Open();
    ASSERT_TRUE(e_);
  }

  // A contact, a group-only contact and a group with one message each
  // where a test needs one.
  void AddChats() {
    // The contacts and the group go straight into the account in memory and no save is called, so
    // the tests that use this helper never reopen the engine.
    EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) {
      auto c = std::make_shared<core::Contact>();
      c->ID = kPeer;
      a.Contacts.push_back(c);
      auto only = std::make_shared<core::Contact>();
      only->ID = kGroupOnly;
      only->Group = true;
      a.Contacts.push_back(only);
      auto g = std::make_shared<core::GroupState>();
      g->ID = std::string(32, 'c');
      a.Groups.push_back(g);
    });
    // The one line added goes to kPeer's chat. Its ID, m1, is the reply target that the draft
    // tests name.
    core::Msg m;
    m.ID = "m1";
    m.Text = "hi";
    EngineInternals::Chat(*e_, kPeer).Add(m);
  }

  std::unique_ptr<Engine> e_;
};

TEST_F(PrefsTest, DefaultsWithoutARecord) {
  const engine::Settings want{.DefaultTimer = 0, .ForceRelay = true, .Incognito = true, .Preview = true,
                              .EnterSend = 0, .Lock = {}, .ReadReceipts = true};
  EXPECT_EQ(e_->Settings(), want);
  EXPECT_TRUE(e_->ForceRelay());
  EXPECT_TRUE(Live().Chats.empty());
}

// A key missing from the record keeps its default: {"relay":false} turns the relay off and still
// leaves incognito true and the timer 0. A null "chats" is accepted and does not spoil the other
// keys.
TEST_F(PrefsTest, StoredRecordReadOverTheDefaults) {
  struct Case {
    std::string json;
    bool relay;
    bool incognito;
    int64_t timer;
  };
  const Case cases[] = {
      {R"({})", true, true, 0},
      {R"({"deftimer":300})", true, true, 300},
      {R"({"relay":false})", false, true, 0},
      {R"({"incognito":false,"chats":null})", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    e_->Close();
    // The record is planted between Close() and Open(), so the values checked below come from what
    // the new engine loads.
    ASSERT_TRUE(OpenStore()->PutRaw("prefs", AsBytes(std::string_view(c.json))));
    e_ = Open();
    ASSERT_TRUE(e_);
    engine::Settings s = e_->Settings();
    EXPECT_EQ(s.ForceRelay, c.relay);
    EXPECT_EQ(s.Incognito, c.incognito);
    EXPECT_EQ(s.DefaultTimer, c.timer);
    // The default timer lives in the account as well as in the preferences, and opening must bring
    // the two in line. The case after 300 has no timer key and expects 0 again, so a value left
    // over from the previous opening would show.
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { EXPECT_EQ(a.DefaultTimer, c.timer); });
  }
}

// Settings() gives a summary of the lock, not the record. Without a PIN hash the summary is empty
// whatever else is set. With a hash but On false, Bio is reported as false although the record
// holds true, while After is still passed on as 60.
TEST_F(PrefsTest, LockSummary) {
  struct Case {
    std::optional<LockCfg> lock;
    LockInfo want;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {LockCfg{.On = true, .Bio = true, .After = 60}, {}},  // no PIN hash
      {LockCfg{.Hash = Bytes(32, 1), .On = false, .Bio = true, .After = 60},
       {.PIN = true, .On = false, .Bio = false, .After = 60}},
      {LockCfg{.Hash = Bytes(32, 1), .On = true, .Bio = true, .After = 5, .DHash = Bytes(32, 2)},
       {.PIN = true, .On = true, .Bio = true, .After = 5, .Duress = true}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(EngineInternals::EditPrefs(*e_, [&](Prefs& p) { p.Lock = c.lock; }));
    EXPECT_EQ(e_->Settings().Lock, c.want);
  }
  Reopen();
  // The loop leaves its last case in the store. Settings() would not reveal a lost hash, so the
  // full records are compared.
  EXPECT_EQ(Live().Lock, cases[3].lock);  // the whole record survives
}

// Each setter: stored when the write succeeds; put back, with the error,
// when it fails.
TEST_F(PrefsTest, SettersRollBackOnAFailedWrite) {
  struct Case {
    const char* name;
    std::function<Status(Engine&)> set;
    // Every reader widens its setting to int64_t, so switches and numbers can share one table.
    std::function<int64_t(const engine::Settings&)> read;
    int64_t want;
  };
  const Case cases[] = {
      {"relay", [](Engine& e) { return e.SetForceRelay(false); },
       [](const engine::Settings& s) { return int64_t{s.ForceRelay}; }, 0},
      {"preview", [](Engine& e) { return e.SetPreview(false); },
       [](const engine::Settings& s) { return int64_t{s.Preview}; }, 0},
      {"incognito", [](Engine& e) { return e.SetIncognito(false); },
       [](const engine::Settings& s) { return int64_t{s.Incognito}; }, 0},
      {"enter", [](Engine& e) { return e.SetEnterSend(2); },
       [](const engine::Settings& s) { return s.EnterSend; }, 2},
      {"timer", [](Engine& e) { return e.SetDefaultTimer(86'400); },
       [](const engine::Settings& s) { return s.DefaultTimer; }, 86'400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = c.read(e_->Settings());
    // If a case's target equalled the current value, neither the rollback nor the write could be
    // seen.
    ASSERT_NE(before, c.want);
    FailPrefsWrites();
    // Taking the timer as the example: it starts at 0, the failed write leaves 0, the retry after
    // Heal() gives 86,400, and 86,400 is read again after reopening. The disk's own message has to
    // reach the caller unchanged.
    Status failed = c.set(*e_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), store::testkit::FaultDisk::kMessage);
    EXPECT_EQ(c.read(e_->Settings()), before);
    disk_->Heal();
    ASSERT_TRUE(c.set(*e_));
    EXPECT_EQ(c.read(e_->Settings()), c.want);
    Reopen();
    EXPECT_EQ(c.read(e_->Settings()), c.want);
  }
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { EXPECT_EQ(a.DefaultTimer, 86'400); });
}

// SetDefaultTimer changes two copies of the value. Putting back the preferences alone would leave
// the account at 300 while Settings() reports 0.
TEST_F(PrefsTest, DefaultTimerOnAFailedWriteRestoresTheAccountsToo) {
  FailPrefsWrites();
  EXPECT_FALSE(e_->SetDefaultTimer(300));
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs& p) {
    EXPECT_EQ(a.DefaultTimer, 0);
    EXPECT_EQ(p.DefaultTimer, 0);
  });
}

TEST_F(PrefsTest, RefusedValues) {
  struct Case {
    const char* name;
    std::function<Status(Engine&)> set;
    const Error& want;
  };
  // Enter modes 0, 1 and 2 are accepted elsewhere in these tests, so 3 and -1 lie just outside the
  // range. For the timer a positive number is not enough: 60 is refused, while 300 and 86,400
  // pass.
  const Case cases[] = {
      {"enter 3", [](Engine& e) { return e.SetEnterSend(3); }, ErrPrefsBadEnter()},
      {"enter -1", [](Engine& e) { return e.SetEnterSend(-1); }, ErrPrefsBadEnter()},
      {"timer 60", [](Engine& e) { return e.SetDefaultTimer(60); }, ErrTimerBad()},
      {"timer -30", [](Engine& e) { return e.SetDefaultTimer(-30); }, ErrTimerBad()},
  };
  // StoredPrefs() expects a record to exist, so one accepted value is written before the refused
  // ones.
  ASSERT_TRUE(e_->SetEnterSend(1));
  const std::string before = StoredPrefs();
  for (const Case& c : cases) {
    Status s = c.set(*e_);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().Is(c.want)) << c.name << ": " << s.error().Message();
  }
  EXPECT_EQ(StoredPrefs(), before);
}

TEST_F(PrefsTest, DefaultTimerOnALinkedDevice) {
  // An account with Owner set counts as a linked device, which may not change the default timer.
  // So 300, a valid value, is still refused with ErrNotPrimary.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.Owner.emplace(); });
  Status bad = e_->SetDefaultTimer(60);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrTimerBad()));  // the value is checked first
  Status linked = e_->SetDefaultTimer(300);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().Is(core::ErrNotPrimary()));
  EXPECT_EQ(e_->Settings().DefaultTimer, 0);
}

TEST_F(PrefsTest, EnterModeZeroIsStoredAsAnAbsentKey) {
  ASSERT_TRUE(e_->SetEnterSend(1));
  // Seeing the key for mode 1 first proves that the search below would find it if mode 0 were
  // written too. Nothing is lost by leaving it out, since a missing key reads as 0.
  EXPECT_NE(StoredPrefs().find("\"enter\":1"), std::string::npos);
  ASSERT_TRUE(e_->SetEnterSend(0));
  EXPECT_EQ(StoredPrefs().find("\"enter\""), std::string::npos);
}

// SetCP keeps an entry only while some field differs from its default. Clearing the sound of an
// entry that holds nothing but {Sound "bell"} therefore removes the entry, and an edit that sets
// nothing creates none.
TEST_F(PrefsTest, ChatEntryEdits) {
  struct Case {
    const char* name;
    std::optional<ChatPrefs> before;  // the entry before the edit
    std::function<void(ChatPrefs&)> edit;
    std::optional<ChatPrefs> after;  // the entry after a successful edit
  };
  const Case cases[] = {
      {"new entry", std::nullopt, [](ChatPrefs& c) { c.Color = 3; }, ChatPrefs{.Color = 3}},
      {"changed entry", ChatPrefs{.Pin = 5}, [](ChatPrefs& c) { c.Archived = true; },
       ChatPrefs{.Pin = 5, .Archived = true}},
      {"last field cleared", ChatPrefs{.Sound = "bell"}, [](ChatPrefs& c) { c.Sound.clear(); }, std::nullopt},
      {"nothing set", std::nullopt, [](ChatPrefs&) {}, std::nullopt},
  };
  auto entry = [&]() -> std::optional<ChatPrefs> {
    // Uses find() on the copy, because operator[] would create the entry whose absence is being
    // tested.
    Prefs p = Live();
    auto it = p.Chats.find("self");
    if (it == p.Chats.end()) return std::nullopt;
    return it->second;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(EngineInternals::EditPrefs(*e_, [&](Prefs& p) {
      // The previous case may have left an entry, so it is erased before this case's starting
      // state is put in place.
      p.Chats.erase("self");
      if (c.before) p.Chats["self"] = *c.before;
    }));
    FailPrefsWrites();
    // This must fail for the "nothing set" case as well: SetCP attempts the write even when the
    // edit changes nothing, unlike SetDraft with an unchanged draft.
    EXPECT_FALSE(EngineInternals::SetCP(*e_, "self", c.edit));
    EXPECT_EQ(entry(), c.before);
    disk_->Heal();
    ASSERT_TRUE(EngineInternals::SetCP(*e_, "self", c.edit));
    EXPECT_EQ(entry(), c.after);
    Reopen();
    EXPECT_EQ(entry(), c.after);
  }
}

TEST_F(PrefsTest, WholeRecordEditRollsBack) {
  ASSERT_TRUE(EngineInternals::EditPrefs(*e_, [](Prefs& p) {
    p.Folders = {{"Работа", {"self"}}};
    p.Gone["x"] = 1;
    p.Chats["self"] = ChatPrefs{.Pin = 9};
  }));
  const Prefs before = Live();
  FailPrefsWrites();
  // The edit reaches into nested lists and maps, so the rollback has to restore their contents
  // too, such as the chat added to the first folder, and not just the top-level fields.
  Status failed = EngineInternals::EditPrefs(*e_, [](Prefs& p) {
    p.Folders[0].Chats.push_back(kPeer);
    p.Folders.push_back({"Дом", {}});
    p.Gone.clear();
    p.Chats["self"].Pin = 0;  // all zero: dropped
    p.HiddenG.push_back("h");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(Live(), before);
  disk_->Heal();
  ASSERT_TRUE(EngineInternals::EditPrefs(*e_, [](Prefs& p) { p.Chats["self"].Pin = 0; }));
  EXPECT_TRUE(Live().Chats.empty());
  EXPECT_NE(StoredPrefs().find(R"("folders":[{"name":"Работа","chats":["self"]}])"), std::string::npos);
}

// A draft is limited to 16,000 bytes and is never cut inside a UTF-8 character. After 15,998
// letters the three-byte € would end at 16,001, so it is dropped whole; after 15,997 it ends at
// exactly 16,000 and stays.
TEST_F(PrefsTest, CleanDraft) {
  const std::string three = "\xe2\x82\xac";  // €, three bytes
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The no-break space and the ideographic space count as blank. In "a\xff" "b\xc3" the literal is
  // split because b is a hex digit and would join the escape. Once a character does not fit, the
  // text ends there, even if a shorter one behind it would have fitted.
  const Case cases[] = {
      {"plain", "hello", "hello"},
      {"kept untrimmed", "  hi \n", "  hi \n"},
      {"blank", " \t\n\xc2\xa0\xe3\x80\x80", ""},
      {"empty", "", ""},
      {"invalid bytes dropped", "a\xff" "b\xc3", "ab"},
      {"only invalid", "\xff\xfe", ""},
      {"at the limit", std::string(16'000, 'a'), std::string(16'000, 'a')},
      {"one byte over", std::string(16'001, 'a'), std::string(16'000, 'a')},
      {"cut before a character", std::string(15'998, 'a') + three + "b", std::string(15'998, 'a')},
      {"character ends at the limit", std::string(15'997, 'a') + three + "b", std::string(15'997, 'a') + three},
      {"no smaller character after the cut", std::string(15'998, 'a') + three + "b" + "c",
       std::string(15'998, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanDraft(c.in), c.want) << c.name;
}

TEST_F(PrefsTest, Drafts) {
  AddChats();
  struct Case {
    const char* name;
    std::string chat;
    std::string text;
    std::string re;
    std::pair<std::string, std::string> want;
  };
  const Case cases[] = {
      {"self", "self", "note", "", {"note", ""}},
      {"contact with a reply", kPeer, "answer", "m1", {"answer", "m1"}},
      {"unknown reply target dropped", kPeer, "answer", "nope", {"answer", ""}},
      {"blank draft drops its reply", kPeer, "   ", "m1", {"", ""}},
      {"group", kGroupChat, "всем", "", {"всем", ""}},
      {"long draft cut", "self", std::string(16'001, 'x'), "", {std::string(16'000, 'x'), ""}},
  };
  // The cases share one engine and their order matters. The blank draft meets an earlier "answer"
  // and must clear it, and it has to remain the last case for kPeer, or the check after the loop
  // would find an entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(e_->SetDraft(c.chat, c.text, c.re));
    EXPECT_EQ(e_->Draft(c.chat), c.want);
  }
  // A blank draft leaves no entry behind.
  EXPECT_EQ(Live().Chats.count(kPeer), 0u);
}

TEST_F(PrefsTest, DraftsOfChatsThatCannotHaveOne) {
  AddChats();
  // In turn: a contact known only through a group, a group the account does not have, an unknown
  // contact and an empty name. Draft() has no error to give, so it answers each with an empty
  // pair.
  for (const std::string& chat : {std::string(kGroupOnly), std::string("g") + std::string(32, 'd'),
                                 std::string("00000000000000ff"), std::string()}) {
    Status s = e_->SetDraft(chat, "text", "");
    ASSERT_FALSE(s) << chat;
    EXPECT_TRUE(s.error().Is(ErrChatNone())) << chat;
    EXPECT_EQ(e_->Draft(chat), (std::pair<std::string, std::string>{}));
  }
}

TEST_F(PrefsTest, UnchangedDraftWritesNothing) {
  AddChats();
  ASSERT_TRUE(e_->SetDraft(kPeer, "same", "m1"));
  FailPrefsWrites();  // any write now fails
  // Success alone could hide an ignored write error. The zero count of injected faults shows that
  // no write was tried.
  EXPECT_TRUE(e_->SetDraft(kPeer, "same", "m1"));
  EXPECT_EQ(disk_->Injected(), 0);
  Status changed = e_->SetDraft(kPeer, "other", "m1");
  EXPECT_FALSE(changed);
  EXPECT_EQ(e_->Draft(kPeer), (std::pair<std::string, std::string>{"same", "m1"}));
  // Clearing is best effort: a failed write keeps the draft.
  EngineInternals::ClearDraft(*e_, kPeer);
  EXPECT_EQ(e_->Draft(kPeer).first, "same");
  disk_->Heal();
  EngineInternals::ClearDraft(*e_, kPeer);
  EXPECT_EQ(e_->Draft(kPeer), (std::pair<std::string, std::string>{}));
}

TEST_F(PrefsTest, ReplyTargetThatWentAway) {
  AddChats();
  ASSERT_TRUE(e_->SetDraft(kPeer, "answer", "m1"));
  // The reply target is checked when the draft is read, not when the line is deleted. Draft()
  // hides the vanished target, while the stored entry goes on naming m1.
  EngineInternals::Chat(*e_, kPeer).Find("m1")->MakeTombstone();
  EXPECT_EQ(e_->Draft(kPeer), (std::pair<std::string, std::string>{"answer", ""}));
  EXPECT_EQ(Live().Chats[kPeer].DraftRe, "m1");  // kept until the draft changes
}

}  // namespace
}  // namespace zelvo::engine
