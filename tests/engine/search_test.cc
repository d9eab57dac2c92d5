// Search over chat names and message texts.
#include "engine/chats/search.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/chats/text_fold.h"
#include "engine/views_world.h"

namespace zelvo::engine {
namespace {

using testing::ViewsWorld;

class SearchTest : public ViewsWorld {
 protected:
  // The base SetUp runs first because it prepares the world that the clock belongs to. Fixing the
  // time at 1'000'000 gives the expiry cases in WhichTextsAreSearched an exact boundary to sit on.
  void SetUp() override {
    ViewsWorld::SetUp();
    clock_.Set(1'000'000);
  }
  // Flattens hits to one string each and keeps their order, so a single list comparison checks
  // both kinds of hit. A hit on a chat name has an empty Msg and becomes "name:" plus the chat ID.
  std::vector<std::string> MsgIDs(const std::vector<Hit>& hits) {
    std::vector<std::string> out;
    for (const Hit& h : hits) out.push_back(h.Msg.empty() ? "name:" + h.Chat : h.Msg);
    return out;
  }
};

TEST_F(SearchTest, FoldsCaseAndYo) {
  AddContact("c1", "Ann");
  Add("c1", Line("m1", 5, "купили ёлку и елку"));
  Add("c1", Line("m2", 6, "ничего"));
  // The padding is trimmed and Ё folds to е, so the query matches both spellings in m1, which
  // still yields one hit.
  std::vector<Hit> hits = e_->Search("  ЁЛКУ ");
  ASSERT_EQ(hits.size(), 1u);  // one hit per message, at the first match
  EXPECT_EQ(hits[0], (Hit{.Chat = "c1", .Name = "Ann", .Msg = "m1", .Text = "купили ёлку и елку", .At = 5}));
  EXPECT_EQ(json::Encode(hits[0]), R"({"chat":"c1","name":"Ann","msg":"m1","text":"купили ёлку и елку","at":5})");
  EXPECT_TRUE(e_->Search("   ").empty());
  EXPECT_TRUE(e_->Search("").empty());
}

TEST_F(SearchTest, NamesFirstThenNewestMessages) {
  AddContact("c1", "Zora kot");
  AddContact("c2", "Anna kot");
  const std::string group = AddGroup('a', "Коты и kot");
  Add("c1", Line("old", 1, "kot"));
  Add("c1", Line("new", 9, "kot"));
  Add("c2", Line("same1", 5, "kot"));
  Add(group, Line("same2", 5, "kot"));
  std::vector<Hit> hits = e_->Search("KOT");
  // Anna precedes Zora although c1 was added first and holds the newest message, so name hits
  // follow neither. Messages then run by falling time: 9, 5, 5, 1.
  EXPECT_EQ(MsgIDs(hits), (std::vector<std::string>{"name:c2", "name:c1", "name:" + group, "new", "same1", "same2",
                                                    "old"}));
  EXPECT_EQ(hits[0].Text, "Anna kot");
  EXPECT_EQ(hits[0].At, 0);
  // A name hit leaves out "msg" and "at" in JSON, since they are empty and zero.
  EXPECT_EQ(json::Encode(hits[0]), R"({"chat":"c2","name":"Anna kot","text":"Anna kot"})");
}

TEST_F(SearchTest, NotesChatByItsRussianName) {
  // The notes chat is found without any setup, and part of its name is enough.
  std::vector<Hit> hits = e_->Search("избран");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (Hit{.Chat = "self", .Name = "Избранное", .Text = "Избранное"}));
}

TEST_F(SearchTest, HiddenAndGroupOnlyChatsAreNotSearched) {
  AddContact("hid", "Secret friend");
  AddContact("only", "Secret member", /*group_only=*/true);
  const std::string group = AddGroup('b', "Secret group");
  Edit("hid", [](ChatPrefs& c) { c.Hidden = true; });
  Edit(group, [](ChatPrefs& c) { c.Hidden = true; });
  // Each chat matches by name and by message, so the empty result covers both ways of being found.
  Add("hid", Line("1", 1, "secret"));
  Add("only", Line("2", 1, "secret"));
  Add(group, Line("3", 1, "secret"));
  EXPECT_TRUE(e_->Search("secret").empty());
}

TEST_F(SearchTest, WhichTextsAreSearched) {
  AddContact("c1", "Ann");
  // Starts from a line that would match and changes one property, so a missing hit can be traced
  // to that property.
  auto line = [](std::string id, std::function<void(core::Msg&)> edit) {
    core::Msg m = Line(std::move(id), 1, "needle");
    edit(m);
    return m;
  };
  // An Expire equal to the clock already counts as expired, while one millisecond later is still
  // found.
  const core::Msg lines[] = {
      line("sys", [](core::Msg& m) { m.Sys = "needle"; }),
      line("call", [](core::Msg& m) { m.Call = core::CallNote{}; }),
      line("deleted", [](core::Msg& m) { m.Deleted = true; }),
      line("planned", [](core::Msg& m) { m.State = core::kPlanned; }),
      line("expired", [](core::Msg& m) { m.Expire = 1'000'000; }),
      line("once", [](core::Msg& m) { m.Media = core::MediaRef{.Once = true}; }),
      line("timed", [](core::Msg& m) { m.Expire = 1'000'001; }),  // not yet expired
      line("caption", [](core::Msg& m) { m.Photo = core::PhotoRef{}; }),
      line("poll", [](core::Msg& m) {
        // With the text cleared, only the poll question can match.
        m.Text.clear();
        m.Poll = core::Poll{.Q = "a needle?"};
      }),
  };
  for (const core::Msg& m : lines) Add("c1", m);
  std::vector<std::string> found = MsgIDs(e_->Search("needle"));
  // All lines share the same time, so sorting keeps the check independent of how ties are ordered.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"caption", "poll", "timed"}));
}

TEST_F(SearchTest, LongQueriesAreCutTo100Characters) {
  AddContact("c1", "Ann");
  const std::string head(100, 'q');
  Add("c1", Line("m", 1, "x" + head + "y"));
  // The text has no 'z', so the 150-character query can match only after its tail is cut off.
  std::vector<Hit> hits = e_->Search(head + std::string(50, 'z'));
  ASSERT_EQ(hits.size(), 1u);
  // A 100-character match widens the snippet to itself.
  EXPECT_EQ(hits[0].Text, std::string(kEllipsis) + head + std::string(kEllipsis));
}

TEST_F(SearchTest, SnippetAroundTheMatch) {
  AddContact("c1", "Ann");
  Add("c1", Line("m", 1, "match" + std::string(195, '.')));
  std::vector<Hit> hits = e_->Search("MATCH");
  ASSERT_EQ(hits.size(), 1u);
  // The text has 200 characters and the snippet keeps 80, the match and 75 dots. No ellipsis
  // leads, because the match opens the text.
  EXPECT_EQ(hits[0].Text, "match" + std::string(75, '.') + std::string(kEllipsis));
}

TEST_F(SearchTest, AtMost200HitsNamesFirst) {
  for (int i = 0; i < 3; ++i) AddContact("c" + std::to_string(i), "hit " + std::to_string(i));
  for (int i = 0; i < 300; ++i) Add("c1", Line("m" + std::to_string(i), i, "a hit"));
  std::vector<Hit> hits = e_->Search("hit");
  ASSERT_EQ(hits.size(), 200u);
  EXPECT_TRUE(hits[2].Msg.empty());
  EXPECT_EQ(hits[3].Msg, "m299");
  // Three names leave room for 197 messages, from m299 down to m103.
  EXPECT_EQ(hits[199].Msg, "m103");
}

}  // namespace
}  // namespace zelvo::engine
