// Per-chat settings: which keys name chats, the pin limit and stamps,
// mute, look and sound values, and the one edit step with its rollback.
#include "engine/chats/chat_settings.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"
#include "engine/errors.h"
#include "engine/views_world.h"

namespace zelvo::engine {
namespace {

using testing::ViewsWorld;
using testing::WaitUntil;

// One engine with a hand-set clock. Tests change settings through the public calls, then compare
// the view from ChatSettings with the raw entry from Live(), which also holds the pin stamps.
class ChatSettingsTest : public ViewsWorld {
 protected:
  void SetUp() override {
    ViewsWorld::SetUp();
    // A fixed start makes pin stamps and mute ends exact numbers that the tests can spell out.
    clock_.Set(1'000'000);
  }
  // Contacts c1..c<n> named "n1".."n<n>".
  void AddContacts(int n) {
    for (int i = 1; i <= n; ++i) AddContact("c" + std::to_string(i), "n" + std::to_string(i));
  }
  size_t Changes() { return host_.Changes().size(); }
};

TEST(ValidSound, Table) {
  const std::string long_ok = "content://" + std::string(502, 'a');
  struct Case {
    std::string sound;
    bool ok;
  } cases[] = {
      {"", true},
      {"1", true},
      {"4", true},
      {"5", false},
      {"0", false},
      {"content://media/1", true},
      {"android.resource://app/raw/ding", true},
      {"content://", false},
      {"android.resource://", false},
      {"content://a b", false},
      {"content://a\x7f", false},
      {"file:///x", false},
      {long_ok, true},
      {long_ok + "a", false},  // 513 bytes
      {"content://\xd1\x8f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidSound(c.sound), c.ok) << c.sound;
}

TEST_F(ChatSettingsTest, ChatKeys) {
  AddContact("c1", "n1");
  AddContact("only", "member", /*group_only=*/true);
  const std::string group = AddGroup('a', "G");
  struct Case {
    std::string key;
    bool found;
  } cases[] = {{"self", true}, {"c1", true}, {group, true}, {"only", false},
               {"g" + std::string(32, 'b'), false}, {"nobody", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(e_->ChatSettings(c.key).second, c.found) << c.key;
    // kMuteHours is an allowed length, so a refusal here can only come from the key. A group-only
    // contact and a well-formed key of an unknown group are both refused as no chat.
    Status s = e_->SetMute(c.key, kMuteHours);
    EXPECT_EQ(s.has_value(), c.found) << c.key;
    if (!c.found) {
      EXPECT_TRUE(s.error().Is(ErrChatNone())) << c.key;
    }
  }
}

TEST_F(ChatSettingsTest, PinLimitAndStamps) {
  AddContacts(6);
  // Five pinned chats fill the limit.
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(e_->SetPinned("c" + std::to_string(i), true));
  // Same millisecond: each stamp is one above the highest.
  Prefs p = Live();
  // The clock stands still, so c1 gets 1'000'000, c2 gets 1'000'001 and c5 gets 1'000'004.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(p.Chats["c" + std::to_string(i)].Pin, 1'000'000 + i - 1) << i;

  Status sixth = e_->SetPinned("c6", true);
  ASSERT_FALSE(sixth);
  EXPECT_TRUE(sixth.error().Is(ErrChatPinLimit()));
  // Pinning a pinned chat at the limit changes nothing and is no error.
  EXPECT_TRUE(e_->SetPinned("c3", true));
  // The old stamp stays, so pinning again does not move the chat among the pinned ones.
  EXPECT_EQ(Live().Chats["c3"].Pin, 1'000'002);

  // A hidden pinned chat does not count towards the limit.
  Edit("c1", [](ChatPrefs& c) { c.Hidden = true; });
  // With c1 hidden only four pins count, so c6 fits. Its stamp is still one above c5's 1'000'004.
  ASSERT_TRUE(e_->SetPinned("c6", true));
  EXPECT_EQ(Live().Chats["c6"].Pin, 1'000'005);
  clock_.Set(2'000'000);
  // The visible pins are c2 to c6, five again, so one has to go before "self" can be pinned.
  ASSERT_TRUE(e_->SetPinned("c5", false));
  ASSERT_TRUE(e_->SetPinned("self", true));
  EXPECT_EQ(Live().Chats["self"].Pin, 2'000'000);  // now is later than the highest + 1
}

TEST_F(ChatSettingsTest, PinAndArchiveClearEachOther) {
  AddContacts(1);
  ASSERT_TRUE(e_->SetArchived("c1", true));
  ASSERT_TRUE(e_->SetPinned("c1", true));
  auto [set, found] = e_->ChatSettings("c1");
  ASSERT_TRUE(found);
  EXPECT_TRUE(set.Pinned);
  EXPECT_FALSE(set.Archived);
  ASSERT_TRUE(e_->SetArchived("c1", true));
  // The view is a snapshot, so it has to be read again after each change.
  set = e_->ChatSettings("c1").first;
  EXPECT_FALSE(set.Pinned);
  EXPECT_TRUE(set.Archived);
}

TEST_F(ChatSettingsTest, HiddenChatsRefuseOnlyTurningOn) {
  AddContacts(1);
  // Written straight into the prefs, because the public calls would never leave a chat both pinned
  // and archived.
  Edit("c1", [](ChatPrefs& c) {
    c.Hidden = true;
    c.Pin = 5;
    c.Archived = true;
  });
  for (auto op : {&Engine::SetPinned, &Engine::SetArchived}) {
    // The chat is already pinned and archived, yet the answer is the hidden error: that test comes
    // before the one for an unchanged value.
    Status s = (e_.get()->*op)("c1", true);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrChatHidden()));
  }
  EXPECT_TRUE(e_->SetPinned("c1", false));
  EXPECT_TRUE(e_->SetArchived("c1", false));
  EXPECT_TRUE(e_->SetMute("c1", kMuteWeek));  // no hidden test for the other settings
  ChatPrefs c = Live().Chats["c1"];
  EXPECT_EQ(c.Pin, 0);
  EXPECT_FALSE(c.Archived);
  // Lengths are given in seconds and kept as an end time in milliseconds, hence the factor 1000.
  EXPECT_EQ(c.MuteUntil, 1'000'000 + kMuteWeek * 1000);
}

TEST_F(ChatSettingsTest, MuteValues) {
  AddContacts(1);
  struct Case {
    int64_t seconds;
    bool ok;
    int64_t until;
  } cases[] = {
      {kMuteHours, true, 1'000'000 + 28'800'000},
      {kMuteWeek, true, 1'000'000 + 604'800'000},
      {-1, true, std::numeric_limits<int64_t>::max()},
      {0, true, 0},
      {3600, false, 0},
      {-2, false, 0},
      {1, false, 0},
  };
  // Only the two fixed lengths, -1 for ever and 0 for unmuting pass; any other number in the table
  // is refused, even a plausible 3600. For kMuteHours the end is 1'000'000 + 28'800 * 1000 =
  // 29'800'000.
  for (const Case& c : cases) {
    Status s = e_->SetMute("c1", c.seconds);
    ASSERT_EQ(s.has_value(), c.ok) << c.seconds;
    if (!c.ok) {
      EXPECT_TRUE(s.error().Is(ErrChatBadMute()));
      continue;
    }
    EXPECT_EQ(Live().Chats["c1"].MuteUntil, c.until) << c.seconds;
  }
}

// "For ever" is the largest int64, which a double cannot hold: it would round up by one. The value
// therefore has to pass through the prefs on disk and the JSON as an integer.
TEST_F(ChatSettingsTest, ForeverMuteRoundTripsExactly) {
  AddContacts(1);
  // The account is written first so that the reopened engine still knows c1.
  ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  ASSERT_TRUE(e_->SetMute("c1", -1));
  e_->Close();
  e_ = Open();
  ASSERT_TRUE(e_);
  auto [set, found] = e_->ChatSettings("c1");
  ASSERT_TRUE(found);
  EXPECT_TRUE(set.Muted);
  EXPECT_TRUE(set.Forever);
  EXPECT_EQ(set.MuteUntil, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(json::Encode(set),
            R"({"pinned":false,"arch":false,"hidden":false,"muted":true,"forever":true,)"
            R"("until":9223372036854775807,"color":0,"wall":0,"sound":""})");
}

TEST_F(ChatSettingsTest, PastMuteReadsUnmuted) {
  AddContacts(1);
  ASSERT_TRUE(e_->SetMute("c1", kMuteHours));
  // Exactly the end of the mute: at that moment the chat already reads as unmuted, and the view
  // gives 0 in place of the past time.
  clock_.Set(1'000'000 + 28'800'000);
  ChatSet set = e_->ChatSettings("c1").first;
  EXPECT_FALSE(set.Muted);
  EXPECT_FALSE(set.Forever);
  EXPECT_EQ(set.MuteUntil, 0);
}

TEST_F(ChatSettingsTest, LookAndSound) {
  AddContacts(2);
  struct Case {
    int64_t color, wall;
    bool ok;
  } looks[] = {{0, 0, true}, {12, 6, true}, {13, 0, false}, {0, 7, false}, {-1, 0, false}, {0, -1, false}};
  // Colours run from 0 to 12 and walls from 0 to 6. The refused rows come after {12, 6}, so
  // finding 12 and 6 stored afterwards shows that they changed nothing.
  for (const Case& c : looks) {
    Status s = e_->SetLook("c1", c.color, c.wall);
    EXPECT_EQ(s.has_value(), c.ok) << c.color << "," << c.wall;
    if (!c.ok) {
      EXPECT_TRUE(s.error().Is(ErrChatBadLook()));
    }
  }
  EXPECT_EQ(Live().Chats["c1"].Color, 12);
  EXPECT_EQ(Live().Chats["c1"].Wall, 6);

  Status bad = e_->SetSound("c1", "content://");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrChatBadSound()));
  ASSERT_TRUE(e_->SetSound("c1", "content://b"));
  ASSERT_TRUE(e_->SetSound("c2", "content://a"));
  ASSERT_TRUE(e_->SetSound("self", "content://b"));
  EXPECT_EQ(e_->Sounds(), (std::vector<std::string>{"content://a", "content://b"}));
}

TEST_F(ChatSettingsTest, SameSettingWritesNothingAndTellsNobody) {
  AddContacts(1);
  ASSERT_TRUE(e_->SetMute("c1", 0));  // not muted: nothing to do
  ASSERT_TRUE(e_->SetLook("c1", 3, 2));
  // Waits for the report of SetLook before writes are made to fail. A count of one also shows that
  // unmuting an unmuted chat reported nothing.
  ASSERT_TRUE(WaitUntil([&] { return Changes() == 1; }));
  FailPrefsWrites();  // any write would now fail
  EXPECT_TRUE(e_->SetLook("c1", 3, 2));
  EXPECT_TRUE(e_->SetArchived("c1", false));
  // No fault was hit, so no write was even tried; the single "" below is still the report of the
  // first SetLook.
  EXPECT_EQ(disk_->Injected(), 0);
  EXPECT_EQ(host_.Changes(), std::vector<std::string>{""});
}

TEST_F(ChatSettingsTest, FailedWriteKeepsTheOldEntry) {
  AddContacts(1);
  ASSERT_TRUE(e_->SetLook("c1", 1, 1));
  FailPrefsWrites();
  // The new pin must not outlive its failed write: the live entry goes back to the saved look with
  // no pin.
  Status s = e_->SetPinned("c1", true);
  ASSERT_FALSE(s);
  ChatPrefs c = Live().Chats["c1"];
  EXPECT_EQ(c.Pin, 0);
  EXPECT_EQ(c.Color, 1);
}

}  // namespace
}  // namespace zelvo::engine
