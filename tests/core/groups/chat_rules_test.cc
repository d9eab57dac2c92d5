// Edits, deletes, reactions, votes and poll closing: who may, when, and in
// what order they may arrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/groups/chat.h"
#include "core/chat_fixtures.h"

namespace zelvo::core {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Applies changes to lines of a Chat and checks both the result and that a refused change leaves
// nothing behind. A change names its line by ID and carries its author or member, and edits,
// reactions and votes also a time. The stored EditAt, ReactAt and VoteAt decide which of two
// changes is newer, so the order of arrival does not matter. Deletion turns a line into a
// tombstone in place, Sweep removes it for good, and a deletion whose line is not there is
// reported for AddDeleted to use later.
const std::string kAlice = "p" + std::string(64, 'a');
const std::string kBob = "p" + std::string(64, 'b');

// A group chat: line 1 by this account, 2 by Alice, 3 by Bob.
Chat groupChat() {
  // The tests rely on these numbers: MsgID(n) is the ID of the line built with Line(n).
  Chat c;
  c.Add(Line(1, true));
  c.Add(Line(2, false, "hello", kAlice));
  c.Add(Line(3, false, "hello", kBob));
  return c;
}

// One line in a chat of its own, changed by `shape`.
Chat oneLine(bool mine, const std::function<void(Msg&)>& shape, std::string from = "") {
  Msg m = Line(1, mine, "hello", std::move(from));
  // Shaping comes before Add, so the chat receives the finished line and not a plain one changed
  // afterwards.
  shape(m);
  Chat c;
  c.Add(m);
  return c;
}

// Fills the shape of cases that need no change, since calling an empty std::function would throw.
void none(Msg&) {}

struct EditCase {
  const char* name;
  bool mine;
  std::function<void(Msg&)> shape;
  Author author;
  std::string text;
  int64_t at;
  bool applied;
};

// An edit needs the line's own author, a time strictly later than EditAt, and a line that already
// has plain text or a photo caption. With EditAt at 5, an edit at 5 or 4 is refused and one at 6
// applies. Tombstones, system, call and planned lines, voice notes and polls are closed to edits
// even by their author.
TEST(ChatRules, Edit) {
  // The limit of 1000 bytes belongs to photo captions: the same 1001 bytes are accepted as the
  // text of a plain line.
  const std::string caption1000(1000, 'c'), caption1001(1001, 'c');
  const EditCase cases[] = {
      {"own line by this account", true, none, kMe, "new", kT0 + 5, true},
      {"peer's line by the peer", false, none, kPeer, "new", kT0 + 5, true},
      {"peer's line by this account", false, none, kMe, "new", kT0 + 5, false},
      {"own line by the peer", true, none, kPeer, "new", kT0 + 5, false},
      {"Alice's line by Alice", false, none, GroupAuthor(kAlice), "new", kT0 + 5, true},
      {"Alice's line by Bob", false, [](Msg& m) { m.From = kAlice; }, GroupAuthor(kBob), "new", kT0 + 5, false},
      {"same time as the last edit", true, [](Msg& m) { m.EditAt = kT0 + 5; }, kMe, "new", kT0 + 5, false},
      {"older than the last edit", true, [](Msg& m) { m.EditAt = kT0 + 5; }, kMe, "new", kT0 + 4, false},
      {"later than the last edit", true, [](Msg& m) { m.EditAt = kT0 + 5; }, kMe, "new", kT0 + 6, true},
      {"photo caption of 1000 bytes", true, [](Msg& m) { m.Photo = Pic(); }, kMe, caption1000, kT0 + 5, true},
      {"photo caption of 1001 bytes", true, [](Msg& m) { m.Photo = Pic(); }, kMe, caption1001, kT0 + 5, false},
      {"text of 1001 bytes", true, none, kMe, caption1001, kT0 + 5, true},
      {"photo without caption", true,
       [](Msg& m) {
         m.Photo = Pic();
         // An edit can change a caption but not add one, so the empty text is what gets this
         // refused.
         m.Text.clear();
       },
       kMe, "new", kT0 + 5, false},
      {"voice note", true,
       [](Msg& m) {
         m.Media = Voice();
         m.Text.clear();
       },
       kMe, "new", kT0 + 5, false},
      {"poll", true,
       [](Msg& m) {
         m.Poll = ThreeWay(false);
         m.Text.clear();
       },
       kMe, "new", kT0 + 5, false},
      {"tombstone", true, [](Msg& m) { m.MakeTombstone(); }, kMe, "new", kT0 + 5, false},
      {"system line", true, [](Msg& m) { m.Sys = "x"; }, kMe, "new", kT0 + 5, false},
      {"call line", true, [](Msg& m) { m.Call = CallNote{.Kind = "audio"}; }, kMe, "new", kT0 + 5, false},
      {"planned line", true, [](Msg& m) { m.State = kPlanned; }, kMe, "new", kT0 + 5, false},
  };
  for (const EditCase& tc : cases) {
    // The line gets the editing author's From, so by default the editor owns it. The case of Bob
    // editing Alice's line must therefore set From back to Alice in its shape, or Bob would be
    // editing his own line.
    Chat c = oneLine(tc.mine, tc.shape, tc.author.Mine ? "" : tc.author.From);
    // Comparing the whole encoded chat catches a refused edit that still touched some other field,
    // such as EditAt.
    const std::string before = json::Encode(c);
    EXPECT_EQ(c.ApplyEdit(tc.author, MsgID(1), tc.text, UnixMillis(tc.at)), tc.applied) << tc.name;
    if (tc.applied) {
      EXPECT_EQ(c.Msgs[0].Text, tc.text) << tc.name;
      EXPECT_EQ(c.Msgs[0].EditAt, tc.at) << tc.name;
    } else {
      EXPECT_EQ(json::Encode(c), before) << tc.name;
    }
  }
  Chat c = groupChat();
  // An ID the chat does not hold is refused quietly, without creating a line.
  EXPECT_FALSE(c.ApplyEdit(kMe, MsgID(9), "new", UnixMillis(kT0)));
}

// Two edits that arrive in reverse order: the later one stays.
TEST(ChatRules, EditsOutOfOrderKeepTheLatest) {
  Chat c = groupChat();
  EXPECT_TRUE(c.ApplyEdit(GroupAuthor(kAlice), MsgID(2), "second", UnixMillis(kT0 + 20)));
  // Time 10 is below the stored EditAt of 20, so the late arrival loses although it comes second.
  EXPECT_FALSE(c.ApplyEdit(GroupAuthor(kAlice), MsgID(2), "first", UnixMillis(kT0 + 10)));
  EXPECT_EQ(c.Find(MsgID(2))->Text, "second");
  EXPECT_EQ(c.Find(MsgID(2))->EditAt, kT0 + 20);
}

// ApplyDelete sorts IDs into Done and Missing, and a line that is present but may not be deleted
// lands in neither. That matters because Missing is remembered for later: a refused ID listed
// there would look like a message still on its way.
TEST(ChatRules, DeleteOnlyByTheAuthor) {
  Chat c = groupChat();
  Msg sys = Line(4, false, "");
  sys.Sys = "x";
  c.Add(sys);
  Msg planned = Line(5, true);
  planned.State = kPlanned;
  c.Add(planned);

  // Alice deletes her own line, Bob's line, an unknown one, her line again.
  Deletion d = c.ApplyDelete(GroupAuthor(kAlice), {MsgID(2), MsgID(3), MsgID(9), MsgID(2), MsgID(4)});
  // Of the five IDs only the first 2 counts: 3 is Bob's, 9 is unknown, the second 2 is already a
  // tombstone and 4 is a system line.
  EXPECT_THAT(d.Done, ElementsAre(MsgID(2)));
  EXPECT_THAT(d.Missing, ElementsAre(MsgID(9)));
  EXPECT_TRUE(c.Find(MsgID(2))->Deleted);
  EXPECT_FALSE(c.Find(MsgID(3))->Deleted);

  // This account deletes Bob's line (no admin override), a system line and
  // a planned line of its own: nothing happens.
  d = c.ApplyDelete(kMe, {MsgID(3), MsgID(4), MsgID(5)});
  EXPECT_THAT(d.Done, IsEmpty());
  EXPECT_THAT(d.Missing, IsEmpty());
  d = c.ApplyDelete(kMe, {MsgID(1)});
  EXPECT_THAT(d.Done, ElementsAre(MsgID(1)));
  // Deleted lines stay in the list as tombstones, so all five are still there.
  EXPECT_EQ(c.Msgs.size(), 5u);
}

TEST(ChatRules, ATombstoneKeepsItsPlaceAndTimer) {
  // Sets the fields that a deletion clears as well as those it keeps, so that either kind of
  // mistake shows in the comparison below.
  Msg m = Line(2, false, "text", kAlice);
  m.TextK = i18n::T("lbl.photo");
  m.Photo = Pic();
  m.TTL = 30;
  m.SeenAt = kT0 + 1;
  m.Expire = kT0 + 30'001;
  m.Quiet = true;
  m.Re = MsgID(1);
  m.Fwd = true;
  m.EditAt = kT0 + 2;
  m.Tally.edit().Reacts = {{"", "+"}};
  m.Tally.edit().ReactAt = {{"", kT0}};
  Chat c;
  c.Add(Line(1, true));
  c.Add(m);
  c.Add(Line(3, true));

  ASSERT_THAT(c.ApplyDelete(GroupAuthor(kAlice), {MsgID(2)}).Done, ElementsAre(MsgID(2)));
  // Starts from an empty Msg, so whatever is not set here must be gone from the tombstone: text,
  // photo, reply and forward marks, edit time and reactions. TextK, the timer fields, Quiet and
  // From stay.
  Msg want;
  want.ID = MsgID(2);
  want.At = m.At;
  want.TextK = m.TextK;
  want.TTL = 30;
  want.SeenAt = kT0 + 1;
  want.Expire = kT0 + 30'001;
  want.Quiet = true;
  want.From = kAlice;
  want.Deleted = true;
  EXPECT_EQ(json::Encode(c.Msgs[1]), json::Encode(want));

  // Nothing more happens to it but its timer and read mark.
  EXPECT_FALSE(c.ApplyEdit(GroupAuthor(kAlice), MsgID(2), "again", UnixMillis(kT0 + 9)));
  EXPECT_FALSE(c.ApplyReact(kBob, MsgID(2), "+", UnixMillis(kT0 + 9)));
  EXPECT_THAT(c.ApplyDelete(GroupAuthor(kAlice), {MsgID(2)}).Done, IsEmpty());
  // The tombstone still expires on the original schedule, and Sweep takes it at exactly the Expire
  // time.
  EXPECT_THAT(IDsOf(c.Sweep(UnixMillis(kT0 + 30'001))), ElementsAre(MsgID(2)));
}

// A deletion can overtake its message. The engine remembers the IDs that
// ApplyDelete reported missing, with who deleted them, and hands the message
// to AddDeleted when it comes: only its own author's deletion makes it a
// tombstone, so a member cannot delete another's line by racing it.
struct LateCase {
  const char* name;
  Msg line;
  Author deleter;
  bool tombstone;
};

// Each case first deletes an ID the chat has not seen, then adds the line with the same deleter.
// Ownership is judged only at that second step, because before it nobody knows whose line it is:
// Missing lists the ID even when the deleter turns out to be a stranger to it.
TEST(ChatRules, DeleteBeforeItsMessage) {
  const LateCase cases[] = {
      {"Alice's deletion of Alice's line", Line(2, false, "x", kAlice), GroupAuthor(kAlice), true},
      {"Bob's deletion of Alice's line", Line(2, false, "x", kAlice), GroupAuthor(kBob), false},
      {"this account's deletion of Alice's line", Line(2, false, "x", kAlice), kMe, false},
      {"the peer's deletion of the peer's line", Line(2, false), kPeer, true},
      {"the peer's deletion of an own line", Line(2, true), kPeer, false},
      {"another device's deletion of an own line", Line(2, true), kMe, true},
  };
  for (const LateCase& tc : cases) {
    Chat c;
    c.Add(Line(1, true));
    Deletion d = c.ApplyDelete(tc.deleter, {tc.line.ID});
    ASSERT_THAT(d.Missing, ElementsAre(tc.line.ID)) << tc.name;

    // True means the line was added, whether as a tombstone or, with the wrong deleter, as an
    // ordinary line.
    EXPECT_TRUE(c.AddDeleted(tc.line, tc.deleter)) << tc.name;
    const Msg& got = *c.Find(tc.line.ID);
    EXPECT_EQ(got.Deleted, tc.tombstone) << tc.name;
    EXPECT_EQ(got.Text.empty(), tc.tombstone) << tc.name;
    EXPECT_EQ(c.Msgs.back().ID, tc.line.ID) << tc.name;
  }
  Chat c = groupChat();
  EXPECT_FALSE(c.AddDeleted(Line(2, false, "again", kAlice), GroupAuthor(kAlice)));
  EXPECT_FALSE(c.Find(MsgID(2))->Deleted);
}

// Once a line has expired and been swept, later changes find nothing.
TEST(ChatRules, ChangesAfterExpiryFindNothing) {
  Chat c;
  Msg poll = Line(1, false, "", kAlice);
  poll.Poll = ThreeWay(false);
  poll.TTL = 30;
  c.Add(poll);
  // Opening starts the timer: a TTL of 30 seconds from kT0 makes the line due at kT0 + 30,000, and
  // the Sweep at exactly that time removes it.
  c.OpenedByMe(UnixMillis(kT0));
  ASSERT_THAT(IDsOf(c.Sweep(UnixMillis(kT0 + 30'000))), ElementsAre(MsgID(1)));

  EXPECT_FALSE(c.ApplyEdit(GroupAuthor(kAlice), MsgID(1), "x", UnixMillis(kT0 + 40'000)));
  EXPECT_FALSE(c.ApplyReact(kBob, MsgID(1), "+", UnixMillis(kT0 + 40'000)));
  EXPECT_FALSE(c.ApplyVote(kBob, MsgID(1), {0}, UnixMillis(kT0 + 40'000)));
  EXPECT_FALSE(c.ApplyClose(GroupAuthor(kAlice), MsgID(1)));
  // A swept line leaves no trace, so its deletion is reported just like that of a message never
  // received.
  EXPECT_THAT(c.ApplyDelete(GroupAuthor(kAlice), {MsgID(1)}).Missing, ElementsAre(MsgID(1)));
}

struct ReactCase {
  const char* name;
  std::function<void(Msg&)> shape;
  std::string emoji;
  int64_t at;
  bool applied;
};

// A reaction needs a time above 0 that is strictly later than the same member's last one: with 10
// stored, 11 replaces while 10 and 9 are refused. An empty emoji takes the reaction back under the
// same time rule. Tombstones, system, call and planned lines accept none.
TEST(ChatRules, React) {
  // Line 1 carries a reaction of Bob's from kT0 + 10.
  auto reacted = [](Msg& m) {
    m.Tally.edit().Reacts = {{kBob, "+"}};
    m.Tally.edit().ReactAt = {{kBob, kT0 + 10}};
  };
  const ReactCase cases[] = {
      {"first reaction", none, "!", kT0, true},
      {"time 0", none, "!", 0, false},
      {"negative time", none, "!", -5, false},
      {"newer replaces", reacted, "!", kT0 + 11, true},
      {"same time", reacted, "!", kT0 + 10, false},
      {"older", reacted, "!", kT0 + 9, false},
      {"take back", reacted, "", kT0 + 11, true},
      {"tombstone", [](Msg& m) { m.MakeTombstone(); }, "!", kT0, false},
      {"system line", [](Msg& m) { m.Sys = "x"; }, "!", kT0, false},
      {"call line", [](Msg& m) { m.Call = CallNote{.Kind = "audio"}; }, "!", kT0, false},
      {"planned line", [](Msg& m) { m.State = kPlanned; }, "!", kT0, false},
  };
  for (const ReactCase& tc : cases) {
    Chat c = oneLine(true, tc.shape);
    const std::string before = json::Encode(c);
    EXPECT_EQ(c.ApplyReact(kBob, MsgID(1), tc.emoji, UnixMillis(tc.at)), tc.applied) << tc.name;
    if (!tc.applied) {
      EXPECT_EQ(json::Encode(c), before) << tc.name;
      continue;
    }
    // The time is stored for a take-back too; it is what later refuses an older reaction that
    // arrives late.
    EXPECT_EQ(c.Msgs[0].Tally->ReactAt.at(kBob), tc.at) << tc.name;
    if (tc.emoji.empty()) {
      EXPECT_TRUE(c.Msgs[0].Tally->Reacts.empty()) << tc.name;  // dropped whole
    } else {
      EXPECT_EQ(c.Msgs[0].Tally->Reacts.at(kBob), tc.emoji) << tc.name;
    }
  }
  Chat c;
  EXPECT_FALSE(c.ApplyReact(kBob, MsgID(1), "+", UnixMillis(kT0)));
}

// The limit of 50 counts members with an entry in ReactAt, not visible reactions. This account,
// under the empty key, and p1 to p49 fill it.
TEST(ChatRules, ReactionsByManyMembers) {
  Chat c = groupChat();
  const std::string id = MsgID(2);
  EXPECT_TRUE(c.ApplyReact("", id, "+", UnixMillis(kT0)));  // this account is one of the 50
  for (int i = 1; i < 50; ++i) EXPECT_TRUE(c.ApplyReact("p" + std::to_string(i), id, "!", UnixMillis(kT0 + i))) << i;
  EXPECT_EQ(c.Find(id)->Tally->Reacts.size(), 50u);

  EXPECT_FALSE(c.ApplyReact("p50", id, "!", UnixMillis(kT0 + 100)));  // the 51st
  // A reactor who takes the reaction back keeps its place among the 50.
  EXPECT_TRUE(c.ApplyReact("p1", id, "", UnixMillis(kT0 + 101)));
  // The take-back removes the entry from Reacts but not from ReactAt, giving 49 and 50. So p50 is
  // still refused below, although only 49 reactions show.
  EXPECT_EQ(c.Find(id)->Tally->Reacts.size(), 49u);
  EXPECT_EQ(c.Find(id)->Tally->ReactAt.size(), 50u);
  EXPECT_FALSE(c.ApplyReact("p50", id, "!", UnixMillis(kT0 + 102)));
  // Those already counted may still change theirs.
  EXPECT_TRUE(c.ApplyReact("p1", id, "?", UnixMillis(kT0 + 103)));
  EXPECT_TRUE(c.ApplyReact("", id, "?", UnixMillis(kT0 + 104)));
  EXPECT_EQ(c.Find(id)->Tally->Reacts.at(""), "?");
  // Reactions to one line leave the others alone.
  EXPECT_TRUE(c.Find(MsgID(3))->Tally->Reacts.empty());
}

// Two changes of one reactor that arrive in reverse order.
TEST(ChatRules, ReactionsOutOfOrderKeepTheLatest) {
  Chat c = groupChat();
  EXPECT_TRUE(c.ApplyReact(kAlice, MsgID(1), "", UnixMillis(kT0 + 20)));    // taken back later...
  EXPECT_FALSE(c.ApplyReact(kAlice, MsgID(1), "+", UnixMillis(kT0 + 10)));  // ...than it was set
  // A take-back with nothing to take back still records time 20, and that record alone turns away
  // the reaction from time 10.
  EXPECT_TRUE(c.Find(MsgID(1))->Tally->Reacts.empty());
}

struct VoteCase {
  const char* name;
  bool multi;
  std::vector<int64_t> choices;
  bool applied;
  // Empty both for a refused vote and for one taken back; `applied` tells the two apart.
  std::vector<int64_t> stored;
};

// Choices are option indexes from 0, so three options allow 0 to 2. A repeated index, one out of
// range or a second choice on a single-choice poll refuses the whole vote rather than the bad
// part. Accepted choices are stored in ascending order: {2, 0} becomes {0, 2}.
TEST(ChatRules, Vote) {
  const VoteCase cases[] = {
      {"one of three", false, {1}, true, {1}},
      {"two on a multi-choice poll, stored ascending", true, {2, 0}, true, {0, 2}},
      {"all three on a multi-choice poll", true, {0, 1, 2}, true, {0, 1, 2}},
      {"four on three options", true, {0, 1, 2, 0}, false, {}},
      {"one option twice", true, {1, 1}, false, {}},
      {"two on a single-choice poll", false, {0, 1}, false, {}},
      {"index 3 of three options", false, {3}, false, {}},
      {"negative index", false, {-1}, false, {}},
      {"empty takes the vote back", false, {}, true, {}},
  };
  for (const VoteCase& tc : cases) {
    Chat c = oneLine(false, [&](Msg& m) {
      m.Text.clear();
      m.Poll = ThreeWay(tc.multi);
      // Bob starts with a vote for option 2, so a refused vote must leave that one standing and an
      // empty one has something to remove.
      m.Tally.edit().Votes = {{kBob, {2}}};
      m.Tally.edit().VoteAt = {{kBob, kT0}};
    }, kAlice);
    const std::string before = json::Encode(c);
    EXPECT_EQ(c.ApplyVote(kBob, MsgID(1), tc.choices, UnixMillis(kT0 + 1)), tc.applied) << tc.name;
    if (!tc.applied) {
      EXPECT_EQ(json::Encode(c), before) << tc.name;
    } else if (tc.stored.empty()) {
      EXPECT_TRUE(c.Msgs[0].Tally->Votes.empty()) << tc.name;
      // The time outlives the vote, so an older vote arriving later cannot bring it back.
      EXPECT_EQ(c.Msgs[0].Tally->VoteAt.at(kBob), kT0 + 1) << tc.name;
    } else {
      EXPECT_EQ(c.Msgs[0].Tally->Votes.at(kBob), tc.stored) << tc.name;
    }
  }
}

TEST(ChatRules, VotesNeedAnOpenPollAndNewerTimes) {
  Chat c = groupChat();
  Msg poll = Line(4, false, "", kAlice);
  poll.Poll = ThreeWay(false);
  c.Add(poll);
  const std::string id = MsgID(4);

  EXPECT_FALSE(c.ApplyVote(kBob, MsgID(2), {0}, UnixMillis(kT0)));  // not a poll
  EXPECT_FALSE(c.ApplyVote(kBob, id, {0}, UnixMillis(0)));
  EXPECT_TRUE(c.ApplyVote(kBob, id, {0}, UnixMillis(kT0 + 20)));
  EXPECT_FALSE(c.ApplyVote(kBob, id, {1}, UnixMillis(kT0 + 10)));  // an older vote arriving late
  // An equal time is refused as well; with 20 stored, only 21 or later could replace Bob's vote.
  EXPECT_FALSE(c.ApplyVote(kBob, id, {1}, UnixMillis(kT0 + 20)));
  EXPECT_EQ(c.Find(id)->Tally->Votes.at(kBob), (std::vector<int64_t>{0}));

  // These 49 votes bear kT0, earlier than Bob's, and still apply because times are compared per
  // voter. With Bob they make the full 50.
  for (int i = 1; i < 50; ++i) EXPECT_TRUE(c.ApplyVote("p" + std::to_string(i), id, {1}, UnixMillis(kT0))) << i;
  EXPECT_FALSE(c.ApplyVote("p50", id, {1}, UnixMillis(kT0)));  // the 51st voter
  EXPECT_TRUE(c.ApplyVote("p1", id, {}, UnixMillis(kT0 + 1)));
  EXPECT_FALSE(c.ApplyVote("p50", id, {1}, UnixMillis(kT0 + 2)));  // a taken-back vote still counts

  // Only Alice closes her poll; afterwards every vote is refused and the
  // votes already cast stay.
  EXPECT_FALSE(c.ApplyClose(GroupAuthor(kBob), id));
  EXPECT_FALSE(c.ApplyClose(kMe, id));
  EXPECT_FALSE(c.ApplyClose(GroupAuthor(kAlice), MsgID(2)));  // not a poll
  EXPECT_TRUE(c.ApplyClose(GroupAuthor(kAlice), id));
  // Closing again reports false, so true means that this call closed the poll.
  EXPECT_FALSE(c.ApplyClose(GroupAuthor(kAlice), id));
  EXPECT_FALSE(c.ApplyVote(kBob, id, {2}, UnixMillis(kT0 + 100)));
  // Closing also freezes votes against being taken back, which an empty choice would otherwise do.
  EXPECT_FALSE(c.ApplyVote("p2", id, {}, UnixMillis(kT0 + 100)));
  // Fifty members voted and p1 took the vote back before the close, which leaves 49.
  EXPECT_EQ(c.Find(id)->Tally->Votes.size(), 49u);
  EXPECT_TRUE(c.Find(id)->Closed);
}

}  // namespace
}  // namespace zelvo::core
