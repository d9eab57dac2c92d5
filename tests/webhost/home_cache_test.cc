// The kept "home" reply: after every kind of change the reply is the one a
// fresh read gives, nothing is read again while nothing changed, and a
// burst of callers shares one read.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/group_world.h"
#include "webhost/home_cache.h"
#include "webhost/support/method_world.h"

namespace zelvo::webhost {
namespace {

using engine::testing::kBob;
using engine::testing::kCarol;
using testing::MethodWorld;

class HomeCacheTest : public MethodWorld {
 protected:
  // The reply from the engine's four public reads, each under its own hold
  // of the lock.
  std::string Fresh() {
    return homeReply(engine::HomeParts{
                         .Requests = e_->Requests(), .Contacts = e_->Contacts(), .Groups = e_->Groups(), .Self = e_->Self()})
        .text;
  }
  // Contacts, a group-only contact, a hidden chat, a group left and one
  // not, lines, drafts and a note to self.
  void Populate() {
    AddContact(kBob, "Bob");
    AddContact(kCarol, "Carl");
    AddContact("only", "Member", /*group_only=*/true);
    AddContact("hid", "Hidden");
    Edit("hid", [](engine::ChatPrefs& p) { p.Hidden = true; });
    group_ = AddGroup('a', "Team");
    AddGroup('b', "Old team", /*left=*/true);
    Add(kBob, Line("m1", 100, "hi"));
    Add(group_, Line("m2", 200, "all"));
    Add("self", Line("n1", 300, "note", /*mine=*/true));
    Edit(kCarol, [](engine::ChatPrefs& p) { p.Draft = "soon"; });
  }
  std::string group_;
};

TEST_F(HomeCacheTest, OneHoldReadsWhatTheSeparateReadsGive) {
  Populate();
  const engine::HomeParts parts = e_->HomeRead();
  EXPECT_EQ(parts.Requests.size(), e_->Requests().size());
  EXPECT_EQ(parts.Contacts, e_->Contacts());
  EXPECT_EQ(parts.Groups, e_->Groups());
  EXPECT_EQ(parts.Self, e_->Self());
  EXPECT_EQ(parts.Contacts.size(), 2u);  // neither the group-only nor the hidden one
  EXPECT_EQ(parts.Groups.size(), 2u);
  EXPECT_EQ(parts.Self.Last, 300);
  EXPECT_EQ(homeReply(parts).text, Fresh());
}

TEST_F(HomeCacheTest, EveryChangeBetweenTwoCallsShowsInTheSecond) {
  Populate();
  struct Row {
    const char* what;
    std::function<void()> change;
  } rows[] = {
      {"a contact added", [&] { AddContact("00000000000000d0", "Dan"); }},
      {"a line", [&] { Add(kCarol, Line("m3", 400, "news")); }},
      {"a draft through the table", [&] { EXPECT_EQ(Reply("setDraft", R"({"cid":"00000000000000b0","text":"x"})"), "{}"); }},
      {"a contact renamed", [&] { EditContact(kBob, [](core::Contact& c) { c.Name = "Robert"; }); }},
      {"a group added", [&] { AddGroup('c', "New team"); }},
      {"a group left",
       [&] {
         engine::EngineInternals::With(*e_, [](core::Account& a, engine::State&, engine::Prefs&) {
           a.Left[std::string(32, 'a')] = true;
         });
       }},
      {"a chat hidden", [&] { Edit(kBob, [](engine::ChatPrefs& p) { p.Hidden = true; }); }},
      {"a note to self", [&] { Add("self", Line("n2", 500, "later", /*mine=*/true)); }},
      {"the notes timer", [&] { EXPECT_EQ(Reply("setTimer", R"({"cid":"self","sec":300})"), "{}"); }},
  };
  for (const Row& r : rows) {
    const std::string before = Reply("home", "{}");
    r.change();
    const std::string after = Reply("home", "{}");
    EXPECT_NE(after, before) << r.what;
    EXPECT_EQ(after, Fresh()) << r.what;
  }
}

TEST_F(HomeCacheTest, NothingIsReadAgainWhileNothingChanged) {
  Populate();
  const std::string first = Reply("home", "{}");
  const uint64_t mark = e_->StateMark();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Reply("home", "{}"), first);
  EXPECT_EQ(e_->StateMark(), mark);
  // Any hold of the lock since, a read included, makes the next call read.
  (void)e_->Contacts();
  EXPECT_EQ(Reply("home", "{}"), first);
  EXPECT_EQ(e_->StateMark(), mark + 2);
}

TEST_F(HomeCacheTest, ABurstOfCallersSharesOneRead) {
  Populate();
  (void)Reply("home", "{}");
  Add(kBob, Line("m9", 900, "burst"));
  const uint64_t mark = e_->StateMark();
  constexpr int kCallers = 16;
  std::barrier start(kCallers);
  std::vector<std::string> replies(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        replies[i] = Reply("home", "{}");
      });
    }
  }
  EXPECT_EQ(e_->StateMark(), mark + 1);
  const std::string fresh = Fresh();
  for (const std::string& r : replies) EXPECT_EQ(r, fresh);
}

}  // namespace
}  // namespace zelvo::webhost
