// What edits, reactions and deletes for everyone refuse, and that a refusal
// leaves the chat as it was: one's own system lines (the timer line) and
// the chat of a contact known only through a group.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/errors.h"
#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using testing::ExpectErr;
using testing::kBob;
using testing::PeerWorld;

// IDs are 32 characters long and differ only in the repeated letter, so each names one line in
// Bob's chat.
const std::string kMine(32, 'a'), kTheirs(32, 'b');

class EditsRefusalsTest : public PeerWorld {
 protected:
  void SetUp() override {
    PeerWorld::SetUp();
    core::Msg mine{.ID = kMine, .At = clock_.Now().count()};
    mine.Mine = true;
    mine.Text = "моё";
    mine.State = core::kSent;
    ASSERT_TRUE(EngineInternals::AddLine(*e_, kBob, mine));
    core::Msg theirs{.ID = kTheirs, .At = clock_.Now().count()};
    theirs.Text = "от Боба";
    ASSERT_TRUE(EngineInternals::AddLine(*e_, kBob, theirs));
  }
  // Encodes the whole chat, so a comparison catches a change in any stored field of any line, not
  // just in the one under test.
  std::string Stored() { return json::Encode(EngineInternals::Messages(*e_, kBob)); }
};

TEST_F(EditsRefusalsTest, OwnTimerLineIsNotDeletedForEveryone) {
  ASSERT_TRUE(e_->SetTimer(kBob, 30));
  std::string timer_line;
  for (const core::Msg& m : EngineInternals::Messages(*e_, kBob)) {
    // A line counts only if it is both own and a system line; the ordinary own line from SetUp has
    // an empty Sys and is passed over.
    if (m.Mine && !m.Sys.empty()) timer_line = m.ID;
  }
  ASSERT_FALSE(timer_line.empty()) << "setting the timer writes an own system line";
  (void)BobGets();  // the timer itself
  // Taken after the timer line was written and its message drained, so that later differences or
  // messages can come only from the deletes.
  const std::string before = Stored();
  // The second list puts a line that could be deleted before the one that can't: the refusal must
  // cover the whole list and leave kMine undeleted.
  for (const std::vector<std::string>& ids : {std::vector<std::string>{timer_line},
                                              std::vector<std::string>{kMine, timer_line}}) {
    SCOPED_TRACE(ids.size());
    ExpectErr(e_->DeleteAll(kBob, ids), ErrEditNotMine());
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(BobGets().empty());
  }
}

TEST_F(EditsRefusalsTest, GroupOnlyContactsChatIsRefusedBeforeItChanges) {
  // Set after SetUp has added the lines, so both IDs used below exist and the refusal can come
  // only from the contact's flag.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->Group = true; });
  const std::string before = Stored();
  ExpectErr(e_->Edit(kBob, kMine, "другое"), core::ErrGroupOnly());
  EXPECT_EQ(Stored(), before) << "edit";
  ExpectErr(e_->React(kBob, kTheirs, "👍"), core::ErrGroupOnly());
  EXPECT_EQ(Stored(), before) << "react";
  ExpectErr(e_->DeleteAll(kBob, {kMine}), core::ErrGroupOnly());
  EXPECT_EQ(Stored(), before) << "delete for everyone";
  // Looks at the queue itself, which shows that none of the three refused calls left anything
  // waiting to be sent.
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
}

}  // namespace
}  // namespace zelvo::engine
