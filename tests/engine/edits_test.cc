// Edits, deletes for everyone and on this device, and reactions: the
// peer-level gate, what changes locally, what the peer receives, and what a
// refusal leaves alone; and the engine's coded errors.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/life/coded_errors.h"
#include "engine/errors.h"
#include "engine/peer_world.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

using testing::kBob;
using testing::ExpectErr;
using testing::PeerWorld;

// AddLines gives a line to each of these IDs except kAbsent, which stands for a line the chat
// doesn't have.
const std::string kMine(32, 'a'), kTheirs(32, 'b'), kSys(32, 'c'), kCall(32, 'd'), kPlan(32, 'e'),
    kPhoto(32, 'f'), kCaption(32, '1'), kGone(32, '2'), kAbsent(32, '9');

class EditsTest : public PeerWorld {
 protected:
  void SetUp() override {
    PeerWorld::SetUp();
    AddLines(kBob);
  }
  // One line of every kind the operations tell apart.
  void AddLines(const std::string& chat) {
    // An ASSERT that fails in here returns from the lambda only, so the remaining lines are still
    // added and the test goes on with the failure recorded.
    auto add = [&](const std::string& id, auto edit) {
      core::Msg m{.ID = id, .At = clock_.Now().count()};
      edit(m);
      ASSERT_TRUE(EngineInternals::AddLine(*e_, chat, m));
    };
    // The order of these calls is the order of the chat, and the test of deletes on this device
    // compares what is left in that order.
    add(kMine, [](core::Msg& m) { m.Mine = true, m.Text = "моё", m.State = core::kSent; });
    add(kTheirs, [](core::Msg& m) { m.Text = "от Боба"; });
    add(kSys, [](core::Msg& m) { m.Sys = "системная строка"; });
    add(kCall, [](core::Msg& m) { m.Mine = true, m.Call = core::CallNote{}; });
    add(kPlan, [](core::Msg& m) { m.Mine = true, m.Text = "позже", m.State = core::kPlanned; });
    // Own photo with no Text; kCaption below has one. That difference decides whether an edit
    // finds anything to change.
    add(kPhoto, [](core::Msg& m) { m.Mine = true, m.Photo = core::PhotoRef{.W = 4, .H = 3}; });
    add(kCaption, [](core::Msg& m) { m.Mine = true, m.Text = "подпись", m.Photo = core::PhotoRef{.W = 4, .H = 3}; });
    add(kGone, [](core::Msg& m) { m.Mine = true, m.Deleted = true; });
  }
  std::vector<core::Msg> Lines(const std::string& chat = kBob) { return EngineInternals::Messages(*e_, chat); }
  // The chat as it would be stored, to compare before and after.
  std::string Stored(const std::string& chat = kBob) { return json::Encode(Lines(chat)); }
};

TEST_F(EditsTest, EditsOnlyOwnLinesWithText) {
  struct Case {
    const char* name;
    std::string id;
    std::string text;
    std::optional<Error> err;
  };
  // An empty err means success. The limits are tried on both sides: 16'001 bytes of text are
  // refused and 16'000 taken, 1001 bytes of caption are refused and 1000 taken. The caption limit
  // has its own error, and lines without editable text answer like a missing line.
  const Case cases[] = {
      {"someone else's line", kTheirs, "x", ErrEditNotMine()},
      {"missing line", kAbsent, "x", ErrMsgNone()},
      {"empty text", kMine, "", ErrEditText()},
      {"text over 16,000 bytes", kMine, std::string(16'001, 'x'), ErrEditText()},
      {"text not UTF-8", kMine, "\xff", ErrEditText()},
      {"photo without caption", kPhoto, "x", ErrMsgNone()},
      {"caption over 1000 bytes", kCaption, std::string(1001, 'x'), ErrEditCaption()},
      {"call note", kCall, "x", ErrMsgNone()},
      {"planned line", kPlan, "x", ErrMsgNone()},
      {"deleted line", kGone, "x", ErrMsgNone()},
      {"caption of 1000 bytes", kCaption, std::string(1000, 'x'), std::nullopt},
      {"own text", kMine, std::string(16'000, 'y'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Stored();
    Status s = e_->Edit(kBob, c.id, c.text);
    // Drained in every round, refused or not, so that the count of bodies below belongs to this
    // case alone.
    std::vector<core::Body> got = BobGets();
    if (c.err) {
      ExpectErr(s, *c.err);
      EXPECT_EQ(Stored(), before) << "a refusal changes nothing";
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_TRUE(s) << s.error().Message();
    const core::Msg* line = Line(kBob, c.id);
    EXPECT_EQ(line->Text, c.text);
    // The line and the body sent to Bob carry the same stamp, which is the clock's time, as this
    // is the line's first edit.
    EXPECT_EQ(line->EditAt, clock_.Now().count());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].T, "edit");
    EXPECT_EQ(got[0].Ref, c.id);
    EXPECT_EQ(got[0].Text, c.text);
    EXPECT_EQ(got[0].At, clock_.Now().count());
    // Gives the next accepted case another time, so its stamp can't match by being left over from
    // this one.
    clock_.Advance(10);
  }
}

// The clock stands still for all four calls. The second edit of kMine gets now + 1 instead of
// repeating now, so the peer can tell which is newer. The reactions to kTheirs start at now again:
// they don't continue the count of the edits to the other line.
TEST_F(EditsTest, OwnChangesInOneMillisecondGetRisingStamps) {
  ASSERT_TRUE(e_->Edit(kBob, kMine, "раз"));
  ASSERT_TRUE(e_->Edit(kBob, kMine, "два"));
  ASSERT_TRUE(e_->React(kBob, kTheirs, "👍"));
  ASSERT_TRUE(e_->React(kBob, kTheirs, "🔥"));
  std::vector<core::Body> got = BobGets();
  ASSERT_EQ(got.size(), 4u);
  const int64_t now = clock_.Now().count();
  EXPECT_EQ(got[0].At, now);
  EXPECT_EQ(got[1].At, now + 1);
  EXPECT_EQ(got[2].At, now);
  EXPECT_EQ(got[3].At, now + 1);
  EXPECT_EQ(Line(kBob, kMine)->Text, "два");
  const std::map<std::string, std::string>& reacts = Line(kBob, kTheirs)->Tally->Reacts;
  // The empty key holds this account's own reaction; other reactors are stored under their IDs.
  EXPECT_EQ(reacts.at(""), "🔥");
}

TEST_F(EditsTest, ReactsToAnyLiveLine) {
  struct Case {
    const char* name;
    std::string id;
    std::string emoji;
    std::optional<Error> err;
  };
  // Taking back a reaction that was never set succeeds and still sends a body, with an empty Emo.
  // The refused cases come first and leave kTheirs and kMine without a reaction for the accepted
  // ones.
  const Case cases[] = {
      {"letters are no reaction", kTheirs, "ok", ErrEditEmoji()},
      {"missing line", kAbsent, "👍", ErrMsgNone()},
      {"system line", kSys, "👍", ErrMsgNone()},
      {"call note", kCall, "👍", ErrMsgNone()},
      {"planned line", kPlan, "👍", ErrMsgNone()},
      {"deleted line", kGone, "👍", ErrMsgNone()},
      {"taking back a reaction never set", kMine, "", std::nullopt},
      {"someone else's line", kTheirs, "👍", std::nullopt},
      {"own line", kMine, "❤️", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Stored();
    Status s = e_->React(kBob, c.id, c.emoji);
    std::vector<core::Body> got = BobGets();
    if (c.err) {
      ExpectErr(s, *c.err);
      EXPECT_EQ(Stored(), before);
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].T, "react");
    EXPECT_EQ(got[0].Ref, c.id);
    EXPECT_EQ(got[0].Emo, c.emoji);
    const std::map<std::string, std::string>& reacts = Line(kBob, c.id)->Tally->Reacts;
    // A missing own entry reads as the empty string, so one check covers both a reaction that was
    // set and one taken back.
    EXPECT_EQ(reacts.contains("") ? reacts.at("") : "", c.emoji);
  }
}

TEST_F(EditsTest, FiftyOtherReactorsLeaveNoRoomForAFiftyFirst) {
  // Writes the reactions straight into the line, without sending or receiving anything. Reacts and
  // ReactAt get the same keys, c0 to c49, so every reaction has its time.
  EngineInternals::EditLine(*e_, kBob, kTheirs, [](core::Msg& m) {
    std::map<std::string, std::string> reacts;
    std::map<std::string, int64_t> at;
    for (int i = 0; i < 50; ++i) reacts["c" + std::to_string(i)] = "👍", at["c" + std::to_string(i)] = 1;
    m.Tally.edit().Reacts = reacts;
    m.Tally.edit().ReactAt = at;
  });
  // A full line answers with the same error as a missing one, and nothing goes out.
  ExpectErr(e_->React(kBob, kTheirs, "👍"), ErrMsgNone());
  EXPECT_TRUE(BobGets().empty());
  // One of the fifty may be this account: it changes its reaction.
  EngineInternals::EditLine(*e_, kBob, kTheirs, [](core::Msg& m) {
    std::map<std::string, std::string> reacts = m.Tally->Reacts;
    std::map<std::string, int64_t> at = m.Tally->ReactAt;
    // Replaces c0 with the own entry, so the total stays at 50. The limit therefore has to count
    // the others: 49 of them leave room, though the map itself is as full as before.
    reacts.erase("c0"), at.erase("c0");
    reacts[""] = "👍", at[""] = 1;
    m.Tally.edit().Reacts = reacts;
    m.Tally.edit().ReactAt = at;
  });
  EXPECT_TRUE(e_->React(kBob, kTheirs, "🔥"));
  // The new emoji replaced the value under the empty key instead of adding a fifty-first entry.
  EXPECT_EQ(Line(kBob, kTheirs)->Tally->Reacts.size(), 50u);
}

// One ID that may not be deleted refuses the whole list. Own lines that are already deleted or
// still planned are no error, but are left as they are and not sent.
TEST_F(EditsTest, DeleteForEveryoneTakesOwnLinesOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::optional<Error> err;
    std::vector<std::string> sent;  // the Refs of the "del" body; none when empty
  };
  // Only the last case changes the chat, so the earlier ones all see the lines as AddLines made
  // them. Its four IDs shrink to kCaption and kMine: kGone was deleted before and kPlan is only
  // planned, and the two that remain keep the order of the request.
  const Case cases[] = {
      {"no IDs", {}, ErrEditDelMax(), {}},
      {"101 IDs", std::vector<std::string>(101, kMine), ErrEditDelMax(), {}},
      {"a received line", {kMine, kTheirs}, ErrEditNotMine(), {}},
      {"a system line", {kSys}, ErrEditNotMine(), {}},
      {"a call note", {kCall}, ErrEditNotMine(), {}},
      {"a missing line", {kAbsent}, ErrEditNotMine(), {}},
      {"only a line deleted before", {kGone}, std::nullopt, {}},
      {"only a planned line", {kPlan}, std::nullopt, {}},
      {"own lines, in the order given", {kCaption, kGone, kMine, kPlan}, std::nullopt, {kCaption, kMine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Stored();
    Status s = e_->DeleteAll(kBob, c.ids);
    std::vector<core::Body> got = BobGets();
    if (c.err) {
      ExpectErr(s, *c.err);
    } else {
      ASSERT_TRUE(s) << s.error().Message();
    }
    // Covers the refusals and also the two successes with nothing to do: in both, the chat must be
    // unchanged and Bob must get nothing.
    if (c.sent.empty()) {
      EXPECT_EQ(Stored(), before);
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].T, "del");
    EXPECT_EQ(got[0].Refs.get(), c.sent);
    // A deleted line stays in the chat as a marked entry without its text, unlike a delete on this
    // device, which removes the entry.
    for (const std::string& id : c.sent) {
      EXPECT_TRUE(Line(kBob, id)->Deleted);
      EXPECT_TRUE(Line(kBob, id)->Text.empty());
    }
  }
  // 101 IDs are refused before the chat is looked at.
  ExpectErr(e_->DeleteAll("0000000000000999", std::vector<std::string>(101, kMine)), ErrEditDelMax());
}

TEST_F(EditsTest, DeleteForEveryoneForgetsTheFileOfAPhoto) {
  // The file is kept under the ID of its line, so deleting that line is enough to find it.
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, kCaption, ToBytes("jpeg")));
  ASSERT_TRUE(e_->DeleteAll(kBob, {kCaption}));
  EXPECT_FALSE(EngineInternals::Media(*e_, kBob, kCaption));
}

TEST_F(EditsTest, DeleteOnThisDeviceRemovesAnyLineAndSendsNothing) {
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, kPhoto, ToBytes("jpeg")));
  // An unknown ID among known ones is passed over; the call fails only when none of the IDs is
  // found, as the two refusals below show.
  ASSERT_TRUE(e_->DeleteMine(kBob, {kTheirs, kSys, kPlan, kPhoto, kAbsent}));
  std::vector<std::string> left;
  for (const core::Msg& m : Lines()) left.push_back(m.ID);
  // Compares IDs in chat order, so it also shows that removing lines doesn't reorder the rest.
  EXPECT_EQ(left, (std::vector<std::string>{kMine, kCall, kCaption, kGone}));
  EXPECT_FALSE(EngineInternals::Media(*e_, kBob, kPhoto));
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());

  ExpectErr(e_->DeleteMine(kBob, {kAbsent}), ErrMsgNone());
  ExpectErr(e_->DeleteMine("0000000000000999", {kMine}), ErrMsgNone());
  // The removal is stored.
  disk_->Inject({.op = store::testkit::DiskOp::kWrite, .names = {std::string("chat-") + kBob}});
  // The write of Bob's chat is made to fail and the call must report it, so a delete can't return
  // success before the chat has been written.
  EXPECT_FALSE(e_->DeleteMine(kBob, {kMine}));
}

TEST_F(EditsTest, PeerBelowTheLevelIsRefusedBeforeAnythingChanges) {
  // One below the level that is accepted at the end of this test, so the pair of 4 and 5 marks the
  // boundary for edits.
  BobLevel(4);
  const std::string before = Stored();
  // The braces run all three calls in order before the first check, so the comparison after the
  // loop covers the three together.
  for (Status s : {e_->Edit(kBob, kMine, "x"), e_->React(kBob, kTheirs, "👍"), e_->DeleteAll(kBob, {kMine})}) {
    ExpectErr(s, ErrPeerOld());
    EXPECT_TRUE(s.error().Is(core::ErrPeerOld())) << "the protocol's error matches too";
  }
  EXPECT_EQ(Stored(), before);
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  BobLevel(5);
  EXPECT_TRUE(e_->Edit(kBob, kMine, "x"));
}

TEST_F(EditsTest, RoutingRefusals) {
  const std::string left = NewGroup(true);
  // Set only after the group has been made with Bob as an ordinary contact.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->Group = true; });
  struct Case {
    const char* name;
    std::string chat;
    Error err;
  };
  // No lines were added to the left group, and the unknown chats have none, yet the errors are
  // about the chat and not ErrMsgNone. The chat is therefore judged before the line is looked up.
  const Case cases[] = {
      {"unknown contact", "0000000000000999", ErrContactNone()},
      {"group-only contact", kBob, core::ErrGroupOnly()},
      {"unknown group", "g" + std::string(32, '7'), ErrGroupNone()},
      {"left group", left, ErrGroupLeft()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectErr(e_->Edit(c.chat, kMine, "x"), c.err);
    ExpectErr(e_->React(c.chat, kMine, "👍"), c.err);
    ExpectErr(e_->DeleteAll(c.chat, {kMine}), c.err);
  }
}

TEST_F(EditsTest, GroupMembersBelowTheLevelAreHeldAndTheChangeStands) {
  const std::string group = NewGroup();
  AddLines(group);
  BobLevel(4);
  // A failed Status doesn't mean a refusal here: the edit is made locally and the error reports
  // how many members it is held back from. Callers tell the two apart with SentOrHeld.
  Status s = e_->Edit(group, kMine, "новое");
  ASSERT_FALSE(s);
  const auto* held = s.error().As<ErrSomeOld>();
  ASSERT_NE(held, nullptr) << s.error().Message();
  EXPECT_EQ(held->N, 1);
  EXPECT_TRUE(SentOrHeld(s));
  EXPECT_EQ(Line(group, kMine)->Text, "новое");

  // With the level raised, the reaction succeeds outright. Bob gets exactly one body, so the edit
  // held before isn't delivered along with it.
  BobLevel(7);
  ASSERT_TRUE(e_->React(group, kTheirs, "👍"));
  std::vector<core::Body> got = BobGets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].T, "react");
  // The body names the group without the leading "g" that marks a group in chat IDs.
  EXPECT_EQ(got[0].G, group.substr(1));
}

TEST_F(EditsTest, NotesToSelfNeedNoPeer) {
  const std::string self(kSelfChat);
  // SetUp fills only Bob's chat, so this one needs its own lines.
  AddLines(self);
  EXPECT_TRUE(e_->Edit(self, kMine, "заметка"));
  EXPECT_TRUE(e_->React(self, kMine, "👍"));
  EXPECT_TRUE(e_->DeleteAll(self, {kMine}));
  EXPECT_TRUE(Line(self, kMine)->Deleted);
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty()) << "no own devices: nothing is queued";
}

TEST_F(EditsTest, PagesAreToldOfEveryChange) {
  ASSERT_TRUE(e_->Edit(kBob, kMine, "x"));
  ASSERT_TRUE(e_->DeleteMine(kBob, {kSys}));
  // Waits, as the callbacks need not have run when the calls return. The exact count also shows
  // that the lines SetUp added directly were not announced.
  ASSERT_TRUE(testing::WaitUntil([&] { return host_.Changes().size() == 2; }));
  EXPECT_EQ(host_.Changes(), (std::vector<std::string>{kBob, kBob}));
}

TEST(CodedErrors, WordTheirTexts) {
  struct Case {
    const char* name;
    Error err;
    std::string en;
  };
  // ErrSomeOld takes its number into the wording, with singular and plural forms. ErrFwdPartial
  // adds the text of the first error, whether that has a code of its own or is plain.
  const Case cases[] = {
      {"peer too old", ErrPeerOld(), "They have an old version of Zelvo (or haven't sent anything since updating)"},
      {"one member held", ErrSomeOld::Make(1),
       "1 member has an old version of Zelvo — this will change for them after they update"},
      {"three members held", ErrSomeOld::Make(3),
       "3 members have an old version of Zelvo — this will change for them after they update"},
      {"a coded first error", ErrFwdPartial::Make(1, 2, ErrContactNone()), "Forwarded to 1 of 2 chats: contact not found"},
      {"a plain first error", ErrFwdPartial::Make(2, 5, Error::New("disk full")), "Forwarded to 2 of 5 chats: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<i18n::Text> code = i18n::Code(c.err);
    ASSERT_TRUE(code) << "the pages get a text";
    EXPECT_EQ(i18n::Render("en", *code), c.en);
    // Message() is the Russian rendering of the same code, so the two can't drift apart.
    EXPECT_EQ(c.err.Message(), i18n::Render("ru", *code));
  }
  EXPECT_TRUE(ErrFwdPartial::Make(1, 2, ErrContactNone()).Is(ErrContactNone())) << "the first error shows through";
  EXPECT_TRUE(ErrPeerOld().Is(core::ErrPeerOld()));
  // The match goes one way: the engine's error is also the protocol's, but a bare protocol error
  // isn't the engine's. Code that must catch both has to test for the protocol's.
  EXPECT_FALSE(core::ErrPeerOld().Is(ErrPeerOld()));
  EXPECT_FALSE(SentOrHeld(Status(Fail(ErrPeerOld()))));
}

}  // namespace
}  // namespace zelvo::engine
