// This device's call log: the merge rules of CallBook::Add, its bound, the rows
// CallLog lists and leaves out, the clean-ups of a chat's entries and
// clearing on a failing store.
#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "engine/views_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kOnlyInGroup;
using testing::ViewsWorld;

// Vera is an ordinary contact, kNobody is never added to the account, and kHidden is a contact
// whose chat SetUp hides.
constexpr char kVera[] = "00000000000000c1";
constexpr char kNobody[] = "00000000000000c3";
constexpr char kHidden[] = "00000000000000c4";

// Builds the row CallLog should give for an entry: the call's own fields come through
// CallItem::Of, the rest from the account as it stands when the log is listed.
CallItem Row(const CallEntry& e, bool group, const std::string& peer, const std::string& name, int64_t trust) {
  CallItem row = CallItem::Of(e);
  row.Group = group;
  row.Peer = peer;
  row.Name = name;
  row.Trust = trust;
  return row;
}

// The defaults describe an incoming audio call without talk time, so a test names only what
// differs.
CallEntry Entry(const std::string& id, const std::string& chat, const std::string& res, int64_t at,
                int64_t dur = 0, const std::string& kind = "audio", bool out = false) {
  return CallEntry{.ID = id, .Chat = chat, .Kind = kind, .Out = out, .Res = res, .At = at, .Dur = dur};
}

class CallLogTest : public ViewsWorld {
 protected:
  void SetUp() override {
    // The base must run first, as the steps below need its engine, and Vera must be added before
    // her trust is set, since the lookup result is used unchecked.
    ViewsWorld::SetUp();
    AddContact(kVera, "Вера");
    AddContact(kOnlyInGroup, "Из группы", /*group_only=*/true);
    AddContact(kHidden, "Скрытый");
    // Vera gets 2 because group rows show 1; a row that took its trust from the wrong place would
    // be noticed.
    EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kVera)->Trust = 2; });
    dacha_ = AddGroup('a', "Дача");
    left_ = AddGroup('b', "Бывшая", /*left=*/true);
    Edit(kHidden, [](ChatPrefs& c) { c.Hidden = true; });
  }
  std::vector<CallEntry> Entries() { return EngineInternals::CallEntries(*e_); }
  void Log(const CallEntry& entry) { EngineInternals::LogCall(*e_, entry); }
  static std::vector<std::string> Chats(const std::vector<CallItem>& rows) {
    std::vector<std::string> chats;
    // The chat goes in front of the call ID because one ID may stand under several chats.
    for (const CallItem& r : rows) chats.push_back(r.Chat + "/" + r.ID);
    return chats;
  }

  std::string dacha_, left_;
};

TEST_F(CallLogTest, MergeRulesForOneCallAndChat) {
  struct Case {
    const char* name;
    std::vector<CallEntry> added;
    std::vector<CallEntry> want;
  };
  // Outgoing video, while most later entries for the same call are incoming audio, so an unwanted
  // partial merge would show.
  const CallEntry answered10 = Entry("1", kVera, "answered", 100, 10, "video", true);
  // Entries meet only when both ID and chat match. An answered one replaces one that was not, and
  // a longer talk time a shorter one; anything else leaves the first. The replacement is whole: 11
  // seconds after 10 brings its own time 300, kind and direction. It also keeps the place in the
  // list, so call 1 at time 200 still stands before call 2 at 150.
  const Case cases[] = {
      {"missed after answered changes nothing",
       {answered10, Entry("1", kVera, "missed", 200)},
       {answered10}},
      {"answered after missed replaces it in place",
       {Entry("1", kVera, "missed", 100), Entry("2", kVera, "missed", 150), Entry("1", kVera, "answered", 200, 7, "video", true)},
       {Entry("1", kVera, "answered", 200, 7, "video", true), Entry("2", kVera, "missed", 150)}},
      {"a later refusal keeps the first result",
       {Entry("1", kVera, "missed", 100), Entry("1", kVera, "rejected", 200)},
       {Entry("1", kVera, "missed", 100)}},
      {"a longer talk time replaces a shorter one",
       {answered10, Entry("1", kVera, "answered", 300, 11)},
       {Entry("1", kVera, "answered", 300, 11)}},
      {"an equal talk time changes nothing",
       {answered10, Entry("1", kVera, "answered", 300, 10)},
       {answered10}},
      {"a shorter talk time changes nothing",
       {answered10, Entry("1", kVera, "answered", 300, 3)},
       {answered10}},
      {"one call ID under two chats gives two entries",
       {Entry("1", kVera, "missed", 100), Entry("1", dacha_, "missed", 100)},
       {Entry("1", kVera, "missed", 100), Entry("1", dacha_, "missed", 100)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the same IDs, so each must begin with an empty log.
    ASSERT_TRUE(e_->ClearCallLog());
    for (const CallEntry& entry : c.added) Log(entry);
    EXPECT_EQ(Entries(), c.want);
  }
  // Every change was written: a new engine reads the last case's log.
  e_->Close();
  e_ = Open();
  EXPECT_EQ(Entries(), cases[std::size(cases) - 1].want);
}

TEST_F(CallLogTest, KeepsTheNewestFiveHundred) {
  // The loop includes kCallLogMax itself and so adds one entry more than the bound; only ID "0"
  // falls out at the front.
  for (int i = 0; i <= static_cast<int>(kCallLogMax); ++i) Log(Entry(std::to_string(i), kVera, "missed", i));
  std::vector<CallEntry> kept = Entries();
  ASSERT_EQ(kept.size(), kCallLogMax);
  EXPECT_EQ(kept.front().ID, "1");
  EXPECT_EQ(kept.back().ID, std::to_string(kCallLogMax));
  e_->Close();
  e_ = Open();
  // The bound holds for the stored list too, not just for the one in memory.
  EXPECT_EQ(Entries(), kept);
}

TEST_F(CallLogTest, ListsOnlyVisibleChatsNewestFirst) {
  // Only a, e and h are to be listed. Left out are a group-only contact (b), an unknown chat (c),
  // a hidden one (d), a group that was left (f) and a group the account does not have (g). Entries
  // a, d and e share the time 300 to test ties.
  Log(Entry("a", kVera, "answered", 300, 5));
  Log(Entry("b", kOnlyInGroup, "missed", 400));
  Log(Entry("c", kNobody, "missed", 500));
  Log(Entry("d", kHidden, "missed", 300));
  Log(Entry("e", dacha_, "missed", 300));
  Log(Entry("f", left_, "missed", 600));
  Log(Entry("g", "g" + std::string(32, 'c'), "missed", 700));
  Log(Entry("h", kVera, "busy", 100));

  std::vector<CallItem> rows = e_->CallLog();
  // Equal times keep the order they were added in.
  EXPECT_EQ(Chats(rows), (std::vector<std::string>{std::string(kVera) + "/a", dacha_ + "/e", std::string(kVera) + "/h"}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Row(Entry("a", kVera, "answered", 300, 5), false, kVera, "Вера", 2));
  // A group row has the bare group ID as its peer, not the chat key.
  EXPECT_EQ(rows[1], Row(Entry("e", dacha_, "missed", 300), true, std::string(32, 'a'), "Дача", 1));
  // The filter works on listing alone, which is why the hidden chat's row can come back below.
  EXPECT_EQ(Entries().size(), 8u);  // left out, not forgotten

  // Shown again, the hidden chat's row is back; a group row has the
  // group's current name.
  Edit(kHidden, [](ChatPrefs& c) { c.Hidden = false; });
  // Groups[0] is the group SetUp added first. The entry holds no name, so renaming the group
  // changes rows of old calls as well.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.Groups[0]->Name = "Дача у озера"; });
  rows = e_->CallLog();
  EXPECT_EQ(Chats(rows), (std::vector<std::string>{std::string(kVera) + "/a", std::string(kHidden) + "/d",
                                                   dacha_ + "/e", std::string(kVera) + "/h"}));
  // Index 2 now, because the hidden chat's entry, added earlier with the same time, has moved in
  // before it.
  EXPECT_EQ(rows[2].Name, "Дача у озера");
  EXPECT_EQ(rows[2].Trust, 1);
}

TEST_F(CallLogTest, RowJson) {
  CallItem row = Row(Entry("1", kVera, "missed", 5), false, kVera, "Вера", 0);
  // A false "out" and a zero "dur" are left out of the JSON, whereas "group" and "trust" are
  // written even when false or 0.
  EXPECT_EQ(json::Encode(row),
            R"({"id":"1","chat":"00000000000000c1","kind":"audio","res":"missed","at":5,"group":false,)"
            R"("peer":"00000000000000c1","name":"Вера","trust":0})");
  EXPECT_EQ(json::Encode(Entry("1", kVera, "missed", 5, 3, "audio", true)),
            R"({"id":"1","chat":"00000000000000c1","kind":"audio","out":true,"res":"missed","at":5,"dur":3})");
}

TEST_F(CallLogTest, ChatCleanUps) {
  Log(Entry("1", kVera, "missed", 1));
  Log(Entry("1", kVera, "answered", 2, 4));  // replaces the missed entry
  Log(Entry("2", kVera, "missed", 3));
  Log(Entry("3", kVera, "rejected", 4));
  Log(Entry("2", dacha_, "missed", 5));
  // Only the missed entry of that call in that chat goes.
  EngineInternals::UnlogMissed(*e_, kVera, "2");
  // Call 3 was rejected and call 1 is answered by now, so neither call removes anything. Call 2
  // goes for Vera but stays under the group.
  EngineInternals::UnlogMissed(*e_, kVera, "3");
  EngineInternals::UnlogMissed(*e_, kVera, "1");
  EXPECT_EQ(Entries(), (std::vector<CallEntry>{Entry("1", kVera, "answered", 2, 4), Entry("3", kVera, "rejected", 4),
                                               Entry("2", dacha_, "missed", 5)}));
  // Leaving a group and forgetting a chat drop that chat's entries only.
  EngineInternals::LeftPrefs(*e_, dacha_);
  EXPECT_EQ(Entries().size(), 2u);
  Log(Entry("4", dacha_, "missed", 6));
  EngineInternals::DropLocal(*e_, kVera);
  EXPECT_EQ(Entries(), (std::vector<CallEntry>{Entry("4", dacha_, "missed", 6)}));
  e_->Close();
  e_ = Open();
  // Read by a new engine, so the clean-ups have reached the store as well as the memory.
  EXPECT_EQ(Entries(), (std::vector<CallEntry>{Entry("4", dacha_, "missed", 6)}));
}

TEST_F(CallLogTest, FailedWritesKeepTheLogInMemory) {
  std::mutex mu;
  std::vector<std::string> lines;
  // The sink refers to locals of this test, so it must be replaced before the test returns. Until
  // then only EXPECTs are used: a failing ASSERT would leave early with the sink still set.
  SetLogSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  Log(Entry("1", kVera, "missed", 1));
  // Only writes of the call log's record fail; the first entry is already stored by then.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"calllog"}});
  Log(Entry("2", kVera, "missed", 2));
  EXPECT_EQ(Entries().size(), 2u);
  // Clearing reports the store's error and lists the rows still.
  Status cleared = e_->ClearCallLog();
  EXPECT_FALSE(cleared);
  EXPECT_EQ(e_->CallLog().size(), 2u);
  disk_->Heal();
  SetLogSink(LogToStderr);
  // Two writes failed but one line was logged: adding an entry returns nothing and can only log,
  // while ClearCallLog hands its error to the caller.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("zelvo: журнал звонков не записан: ")) << lines[0];

  // The next write stores the whole list again.
  Log(Entry("3", kVera, "missed", 3));
  e_->Close();
  e_ = Open();
  // Entry 2, whose own write failed, is back after reopening because the write for entry 3 carried
  // it along.
  EXPECT_EQ(Entries().size(), 3u);
  ASSERT_TRUE(e_->ClearCallLog());
  EXPECT_TRUE(e_->CallLog().empty());
  e_->Close();
  e_ = Open();
  EXPECT_TRUE(Entries().empty());
}

TEST_F(CallLogTest, ChatHidden) {
  EXPECT_TRUE(e_->ChatHidden(kHidden));
  EXPECT_FALSE(e_->ChatHidden(kVera));
  // A chat the account does not know counts as not hidden, although CallLog leaves its rows out.
  EXPECT_FALSE(e_->ChatHidden(kNobody));
  Edit(dacha_, [](ChatPrefs& c) { c.Hidden = true; });
  EXPECT_TRUE(e_->ChatHidden(dacha_));
}

}  // namespace
}  // namespace zelvo::engine
