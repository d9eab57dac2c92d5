// Contact requests between group members in one engine: asking a member,
// requests received, accepted and declined, their 30-day marks on a
// clock moved by hand, the linked device's refusals, and a member's leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/encoding.h"
#include "core/errors.h"
#include "core/groups/groupintro.h"
#include "core/ids.h"
#include "engine/errors.h"
#include "engine/group_world.h"

namespace zelvo::engine {
namespace {

using testing::ExpectErr;
using testing::kBob;
using testing::kCarol;

// Thirty days in milliseconds: 30 × 86'400'000 = 2'592'000'000. That is above 2'147'483'647, the
// largest signed 32-bit value, so the type has to stay 64-bit. The tests add it directly to
// clock_.Now().count().
constexpr int64_t kThirtyDays = 2'592'000'000;

// Alice's group "Дача" with Bob (a full contact) and Carol, whom Alice
// knows only through the group.
class GroupRequestsTest : public testing::GroupWorld {
 protected:
  // The base SetUp comes first because it provides the engine that AliceGroup works on. Carol's
  // Group flag is set after the group exists and is then saved, so memory and the stored account
  // agree before a test starts.
  void SetUp() override {
    GroupWorld::SetUp();
    g_ = AliceGroup({kBob, kCarol});
    EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kCarol)->Group = true; });
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  }

  std::string CarolKey() { return Hex(DHOf(kCarol)); }
  // Returns a copy taken inside With, so it does not follow later changes. Call it again after
  // each step whose effect is to be checked. Carol must still be among Alice's contacts, since the
  // lookup is dereferenced directly.
  core::Contact CarolAtAlice() {
    core::Contact c;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { c = *a.ContactByID(kCarol); });
    return c;
  }
  // Changes the account in memory and does not save it. A test that reopens the engine after such
  // an edit has to call SaveAcc itself.
  void EditCarol(const std::function<void(core::Contact&)>& edit) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { edit(*a.ContactByID(kCarol)); });
  }
  // Carol's request to Alice through the group, sent now.
  core::Body Creq(const std::string& note) {
    core::Body b = Body("creq", g_);
    b.Text = note;
    return b;
  }
  // Keeps the order of the bodies. Gets hands over what has come since the last call for that
  // contact, so a result that is to be filtered by two kinds must be held in a variable first.
  static std::vector<core::Body> OfKind(const std::vector<core::Body>& bodies, const std::string& kind) {
    std::vector<core::Body> out;
    std::copy_if(bodies.begin(), bodies.end(), std::back_inserter(out), [&](const core::Body& b) { return b.T == kind; });
    return out;
  }
  // Reads the "creqs" record itself instead of asking Requests(), which lets a test tell a request
  // that is gone from one that is kept but not listed. A missing record gives an empty list. A
  // record that cannot be decoded also gives one, but fails the test through the EXPECT above it.
  std::vector<ContactRequest> Stored() {
    std::vector<ContactRequest> out;
    std::optional<Bytes> raw = EngineInternals::Raw(*e_, "creqs");
    if (raw) {
      auto decoded = json::Decode<std::vector<ContactRequest>>(
          std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
      EXPECT_TRUE(decoded);
      if (decoded) out = *decoded;
    }
    return out;
  }

  std::string g_;
};

TEST_F(GroupRequestsTest, AskingSendsTheRequestKeepsTheNoteAndEndsADecline) {
  const int64_t now = clock_.Now().count();
  // A decline that still has five days to run, 432'000'000 ms ahead. Without it the later check
  // for Declined == 0 would hold even if asking left the mark alone.
  EditCarol([&](core::Contact& c) { c.Declined = now + 5 * 86'400'000; });
  ASSERT_TRUE(e_->AskContact(g_, CarolKey(), "давай дружить"));
  std::vector<core::Body> creqs = OfKind(Gets(kCarol), "creq");
  ASSERT_EQ(creqs.size(), 1u);
  EXPECT_EQ(creqs[0].G, g_);
  EXPECT_EQ(creqs[0].Text, "давай дружить");

  const core::Contact carol = CarolAtAlice();
  EXPECT_TRUE(carol.Asked);
  EXPECT_EQ(carol.AskedAt, now);
  EXPECT_EQ(carol.Declined, 0);
  // Asking does not yet make Carol a full contact; the flag stays until one side accepts.
  EXPECT_TRUE(carol.Group);

  // The note is an own line of Carol's chat under the request's ID.
  std::vector<core::Msg> chat = EngineInternals::Messages(*e_, kCarol);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].ID, creqs[0].ID);
  EXPECT_TRUE(chat[0].Mine);
  EXPECT_EQ(chat[0].Text, "давай дружить");
  EXPECT_EQ(SysTexts(g_).back(), i18n::T("sys.grp.creq.sent", "name", "Карина"));
}

TEST_F(GroupRequestsTest, AskingRefusalsChangeNothing) {
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    // A member with a well-formed 32-byte key but no contact behind it. The key decodes and is
    // found in the group, so the refusal in the table must come from the missing contact.
    core::Group(a, g_)->Members.push_back(core::Member{.DH = Bytes(32, 0x77), .Name = "Дима"});
  });
  struct Case {
    const char* name;
    std::string group;
    std::string key;
    std::string note;
    const Error& want;
  };
  const std::string carol = CarolKey();
  // Each row breaks one thing and leaves the rest valid. Dropping two hex digits from Carol's 64
  // leaves 62, which is 31 bytes. The 1001-byte note is one byte over the limit; a note of 1000
  // passes in OldPeersGetTheRequestWithoutItsNote. The bytes FF and FE cannot occur in UTF-8.
  const Case cases[] = {
      {"unknown group", std::string(32, 'f'), carol, "", ErrGroupNone()},
      {"key of 31 bytes", g_, carol.substr(2), "", ErrGroupNotLinked()},
      {"not hex", g_, std::string(64, 'z'), "", ErrGroupNotLinked()},
      {"member without a contact", g_, Hex(Bytes(32, 0x77)), "", ErrGroupNotLinked()},
      {"note of 1001 bytes", g_, carol, std::string(1001, 'a'), core::ErrReqText()},
      {"note not UTF-8", g_, carol, "\xff\xfe", core::ErrReqText()},
      {"a full contact", g_, Hex(DHOf(kBob)), "", core::ErrAlreadyContact()},
  };
  // Counted once before the loop, so a line added by one row also fails the rows after it.
  const size_t lines = Lines(g_).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectErr(e_->AskContact(c.group, c.key, c.note), c.want);
    EXPECT_FALSE(CarolAtAlice().Asked);
    EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
    EXPECT_EQ(Lines(g_).size(), lines);
  }
  // A group the account left.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.Left[g_] = true; });
  // The key and the empty note are valid here, so having left is the sole ground for refusal. This
  // case stands last because the Left mark is not taken back.
  ExpectErr(e_->AskContact(g_, carol, ""), ErrGroupLeft());
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
}

TEST_F(GroupRequestsTest, OldPeersGetTheRequestWithoutItsNote) {
  struct Case {
    int64_t level;
    std::string note;
    bool note_sent;
  };
  // The four rounds ask the same contact with no answer in between, so this also shows that a
  // contact already asked can be asked again.
  const Case cases[] = {
      {3, "привет", false},
      {0, "привет", true},  // never heard: it may well read it
      {7, std::string(1000, 'a'), true},
      {4, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Level(kCarol, c.level);
    // Notes that were sent stay in the chat from round to round, giving 0, 1, 2 and 2 lines after
    // the four rounds. The check therefore compares with the count before the ask.
    const size_t chat_before = EngineInternals::Messages(*e_, kCarol).size();
    ASSERT_TRUE(e_->AskContact(g_, CarolKey(), c.note));
    std::vector<core::Body> creqs = OfKind(Gets(kCarol), "creq");
    ASSERT_EQ(creqs.size(), 1u);
    EXPECT_EQ(creqs[0].Text, c.note_sent ? c.note : "");
    EXPECT_EQ(EngineInternals::Messages(*e_, kCarol).size(), chat_before + (c.note_sent ? 1 : 0));
    // The "old" line is for a note that was lost, not for an old peer as such. Level 3 with
    // "привет" gives sentOld; level 4 with an empty note has nothing to lose and gives the plain
    // line.
    const bool stripped = !c.note.empty() && !c.note_sent;
    EXPECT_EQ(SysTexts(g_).back(), i18n::T(stripped ? "sys.grp.creq.sentOld" : "sys.grp.creq.sent", "name", "Карина"));
  }
}

TEST_F(GroupRequestsTest, ReceivedRequestIsStoredLinedAndHandedToTheHost) {
  struct Case {
    std::string note;
    const char* line;
    size_t notices;
  };
  // The request without a note comes first and the one with a note replaces it, so the second
  // round also checks that the replacement takes over the text and the message ID.
  const Case cases[] = {{"", "sys.grp.creq.wantsAdd", 0}, {"напиши мне", "sys.grp.creq.wantsWrite", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    (void)EngineInternals::TakeNotes(*e_);
    const core::Body b = Creq(c.note);
    ASSERT_TRUE(From(kCarol, b));
    EXPECT_EQ(SysTexts(g_).back(), i18n::T(c.line, "who", "Карина"));
    std::vector<Notice> notes = EngineInternals::TakeNotes(*e_);
    ASSERT_EQ(notes.size(), c.notices);
    if (!notes.empty()) {
      EXPECT_EQ(notes[0].Chat, "g" + g_);
      EXPECT_FALSE(notes[0].Quiet);
    }
    // One request per contact: the newer replaces the older.
    std::vector<ContactRequest> reqs = e_->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Contact, kCarol);
    EXPECT_EQ(reqs[0].Name, "Карина");
    EXPECT_EQ(reqs[0].Group, g_);
    EXPECT_EQ(reqs[0].GName, "Дача");
    EXPECT_EQ(reqs[0].At, clock_.Now().count());
    EXPECT_EQ(reqs[0].Text, c.note);
    // The body's ID is kept when there is a note, because accepting later adds the note to the
    // chat under that ID.
    EXPECT_EQ(reqs[0].Msg, c.note.empty() ? "" : b.ID);
    ASSERT_FALSE(host_.ContactRequests().empty());
    EXPECT_EQ(host_.ContactRequests().back().Text, c.note);
    // The stored copy carries no group name.
    std::vector<ContactRequest> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Text, c.note);
    EXPECT_TRUE(stored[0].GName.empty());
    // Moves the clock so that the second request's At differs from the first one's. A replacement
    // that kept the old time would then be caught.
    clock_.Advance(1'000);
  }
  // The host is called for both requests, even though the one without a note raises no notice.
  EXPECT_EQ(host_.ContactRequests().size(), 2u);
}

TEST_F(GroupRequestsTest, DeclineMarkSilencesRequestsUntilItsExactTime) {
  ASSERT_TRUE(From(kCarol, Creq("")));
  e_->DeclineRequest(kCarol);
  // Reading the clock after the call is exact, since it moves by hand alone.
  const int64_t declined_at = clock_.Now().count();
  EXPECT_TRUE(e_->Requests().empty());
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(CarolAtAlice().Declined, declined_at + kThirtyDays);

  // One millisecond before the mark: dropped without a line or a request.
  clock_.Set(declined_at + kThirtyDays - 1);
  // The first request already wrote its line, so the dropped one is checked by an unchanged count.
  const size_t lines = Lines(g_).size();
  ASSERT_TRUE(From(kCarol, Creq("а теперь?")));
  EXPECT_EQ(Lines(g_).size(), lines);
  EXPECT_TRUE(e_->Requests().empty());
  // The first request carried no note and so left no notice waiting. An empty result here speaks
  // for the dropped request alone.
  EXPECT_TRUE(EngineInternals::TakeNotes(*e_).empty());
  // At the mark itself: stored.
  clock_.Set(declined_at + kThirtyDays);
  // The mark is the first moment at which requests are taken again: a request is dropped while now
  // < Declined, and now == Declined lets it in.
  ASSERT_TRUE(From(kCarol, Creq("а теперь?")));
  ASSERT_EQ(e_->Requests().size(), 1u);
  EXPECT_EQ(e_->Requests()[0].Text, "а теперь?");
  EXPECT_EQ(SysTexts(g_).back(), i18n::T("sys.grp.creq.wantsWrite", "who", "Карина"));
  // Declining a full contact's request leaves no mark.
  e_->DeclineRequest(kBob);
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { EXPECT_EQ(a.ContactByID(kBob)->Declined, 0); });
}

TEST_F(GroupRequestsTest, HiddenGroupsRequestIsKeptButNotListed) {
  ASSERT_TRUE(EngineInternals::SetCP(*e_, "g" + g_, [](ChatPrefs& p) { p.Hidden = true; }));
  ASSERT_TRUE(From(kCarol, Creq("")));
  // An empty list alone could also mean that the request was thrown away, hence the look at the
  // stored record below.
  EXPECT_TRUE(e_->Requests().empty());
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Stored()[0].Contact, kCarol);
}

TEST_F(GroupRequestsTest, RequestsLiveThirtyDaysToTheMillisecond) {
  ASSERT_TRUE(From(kCarol, Creq("")));
  // At an age of exactly 2'592'000'000 ms the request survives the sweep, and one millisecond more
  // ends it. This differs from the decline mark, which is already over at its exact time.
  clock_.Advance(kThirtyDays);
  EngineInternals::Sweep(*e_);
  EXPECT_EQ(e_->Requests().size(), 1u);
  clock_.Advance(1);
  EngineInternals::Sweep(*e_);
  EXPECT_TRUE(e_->Requests().empty());
  EXPECT_TRUE(Stored().empty());
  ASSERT_FALSE(host_.Changes().empty());
  EXPECT_EQ(host_.Changes().back(), "");
}

TEST_F(GroupRequestsTest, AskedMarkWithoutTimeIsStampedAndEndsThirtyDaysLater) {
  EditCarol([](core::Contact& c) {
    c.Asked = true;
    c.AskedAt = 0;
  });
  // A full contact's mark is not the sweep's business.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->Asked = true; });
  // The first sweep gives the mark a start time instead of measuring its age from 0. The thirty
  // days therefore count from this sweep.
  EngineInternals::Sweep(*e_);
  const int64_t stamped = clock_.Now().count();
  EXPECT_TRUE(CarolAtAlice().Asked);
  EXPECT_EQ(CarolAtAlice().AskedAt, stamped);
  clock_.Advance(kThirtyDays);
  EngineInternals::Sweep(*e_);
  EXPECT_TRUE(CarolAtAlice().Asked);
  clock_.Advance(1);
  EngineInternals::Sweep(*e_);
  EXPECT_FALSE(CarolAtAlice().Asked);
  EXPECT_EQ(CarolAtAlice().AskedAt, 0);
  // After three sweeps Bob's mark is neither cleared nor stamped.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) {
    EXPECT_TRUE(a.ContactByID(kBob)->Asked);
    EXPECT_EQ(a.ContactByID(kBob)->AskedAt, 0);
  });
}

TEST_F(GroupRequestsTest, AcceptingAddsTheNoteUnderTheRequestsIDOrANewOne) {
  // Both rounds use the same chat, so the first round's lines are still there in the second. That
  // is why the two notes have different texts.
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "ID taken" : "ID free");
    // The first round turned Carol into a full contact, so the flag has to be set again or the
    // second accept would be refused. Declined gets a time already past: it does not hold back the
    // request, yet shows that accepting clears it.
    EditCarol([](core::Contact& c) {
      c.Group = true;
      c.Declined = 123;
    });
    const std::string text = taken ? "запомни меня снова" : "запомни меня";
    const core::Body b = Creq(text);
    ASSERT_TRUE(From(kCarol, b));
    // Taken before the clock moves on by five seconds. The note must carry the time the request
    // arrived, not the time it was accepted.
    const int64_t at = clock_.Now().count();
    if (taken) {
      // Puts an own line with the request's ID into Carol's chat, so the accepted note has to find
      // another ID.
      core::Msg mine;
      mine.ID = b.ID;
      mine.Mine = true;
      mine.Text = "у меня уже есть такой ID";
      ASSERT_TRUE(EngineInternals::AddLine(*e_, kCarol, mine));
    }
    clock_.Advance(5'000);
    ASSERT_TRUE(e_->AcceptRequest(kCarol));

    const core::Contact carol = CarolAtAlice();
    EXPECT_FALSE(carol.Group);
    EXPECT_FALSE(carol.Asked);
    EXPECT_TRUE(carol.CaccOut);
    EXPECT_EQ(carol.Declined, 0);
    EXPECT_TRUE(e_->Requests().empty());
    EXPECT_EQ(OfKind(Gets(kCarol), "cacc").size(), 1u);

    std::vector<core::Msg> chat = EngineInternals::Messages(*e_, kCarol);
    // Looks for the note by its text, because its ID is the very thing that differs between the
    // rounds.
    auto note = std::find_if(chat.begin(), chat.end(), [&](const core::Msg& m) { return m.Text == text; });
    ASSERT_NE(note, chat.end());
    // With the ID free both sides are true. With it taken both are false: the note is there, but
    // under a new ID.
    EXPECT_EQ(note->ID == b.ID, !taken);
    EXPECT_FALSE(note->Mine);
    EXPECT_EQ(note->At, at);
    EXPECT_EQ(chat.back().SysK->k, "sys.grp.creq.accepted");
    clock_.Advance(1'000);
  }
}

TEST_F(GroupRequestsTest, AcceptingWithoutARequestStillMakesAFullContact) {
  ASSERT_TRUE(e_->AcceptRequest(kCarol));
  EXPECT_FALSE(CarolAtAlice().Group);
  EXPECT_EQ(OfKind(Gets(kCarol), "cacc").size(), 1u);
  ExpectErr(e_->AcceptRequest(kCarol), core::ErrAlreadyContact());
  ExpectErr(e_->AcceptRequest(kBob), core::ErrAlreadyContact());
  ExpectErr(e_->AcceptRequest("00000000000000ee"), ErrContactNone());
  // The earlier Gets already took the one "cacc", so this shows that the three refused calls sent
  // Carol nothing.
  EXPECT_TRUE(Gets(kCarol).empty());
}

TEST_F(GroupRequestsTest, LinkedDeviceOnlyListsRequests) {
  // Must arrive before AsDesktop, since a linked device does not take a request in and there would
  // be nothing to list.
  ASSERT_TRUE(From(kCarol, Creq("первый")));
  AsDesktop();
  ExpectErr(e_->AskContact(g_, CarolKey(), ""), core::ErrNotPrimary());
  ExpectErr(e_->AcceptRequest(kCarol), core::ErrNotPrimary());
  e_->DeclineRequest(kCarol);
  // The decline is judged by what it left behind: the request is still listed and Carol has no
  // mark.
  ASSERT_EQ(e_->Requests().size(), 1u);
  EXPECT_EQ(CarolAtAlice().Declined, 0);
  EXPECT_TRUE(CarolAtAlice().Group);
  EXPECT_FALSE(CarolAtAlice().Asked);

  // A request arriving here changes nothing and queues nothing, while a
  // group line from the same member is taken.
  const size_t lines = Lines(g_).size();
  (void)From(kCarol, Creq("второй"));
  EXPECT_EQ(Lines(g_).size(), lines);
  ASSERT_EQ(e_->Requests().size(), 1u);
  EXPECT_EQ(e_->Requests()[0].Text, "первый");
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  // This line shows that the engine still takes Carol's group bodies, so the silence above is due
  // to the kind of body and not to its sender.
  core::Body text = Body("text", g_);
  text.Text = "строка с телефона";
  ASSERT_TRUE(From(kCarol, text));
  EXPECT_EQ(Lines(g_).back().Text, "строка с телефона");
}

TEST_F(GroupRequestsTest, LeaveMakesOnlyTheFirstAdminRepublish) {
  // Alice is the only admin of her group: she publishes the next version.
  const int64_t ver = [&] {
    // Read before the leave arrives, because handling it raises the version.
    int64_t v = 0;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { v = core::Group(a, g_)->Ver; });
    return v;
  }();
  ASSERT_TRUE(From(kCarol, Body("gleave", g_)));
  EXPECT_EQ(SysTexts(g_).back(), i18n::T("sys.grp.left", "who", "Карина"));
  std::vector<core::Body> states = OfKind(Gets(kBob), "group");
  ASSERT_EQ(states.size(), 1u);
  ASSERT_TRUE(states[0].Group);
  EXPECT_EQ(states[0].Group->Ver, ver + 1);
  // Three members less Carol: the published state and Alice's own copy both hold Alice and Bob.
  EXPECT_EQ(states[0].Group->Members.size(), 2u);
  EXPECT_EQ(e_->Group(g_).first.Members.size(), 2u);

  // In Bob's group Alice is no admin: Carol's leave is only a line.
  core::GroupState bobs = BobGroup();
  ASSERT_TRUE(From(kBob, core::GroupBody(bobs, clock_.Now())));
  (void)Gets(kBob);
  ASSERT_TRUE(From(kCarol, Body("gleave", bobs.ID)));
  EXPECT_EQ(SysTexts(bobs.ID).back(), i18n::T("sys.grp.left", "who", "Карина"));
  // The Gets before Carol's leave emptied what Bob had waiting, so a state found here could come
  // from the leave alone.
  EXPECT_TRUE(OfKind(Gets(kBob), "group").empty());
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    // Alice's copy loses Carol but keeps Bob's version number. Raising it here would number a
    // state that Alice, being no admin, does not publish.
    EXPECT_EQ(core::Group(a, bobs.ID)->Ver, bobs.Ver);
    EXPECT_EQ(core::Group(a, bobs.ID)->Members.size(), 2u);
  });
}

// Carol answers Alice's request with a timer: Carol becomes a full
// contact and Alice's untimed own lines in her chat take the timer, but
// not a planned line or a system line.
TEST_F(GroupRequestsTest, AnsweredRequestGivesTheTimerToUntimedOwnLines) {
  ASSERT_TRUE(e_->AskContact(g_, CarolKey(), "жду ответа"));
  core::Msg planned;
  planned.ID = core::NewID();
  planned.Mine = true;
  planned.Text = "позже";
  planned.State = core::kPlanned;
  ASSERT_TRUE(EngineInternals::AddLine(*e_, kCarol, planned));
  core::Body cacc = core::testing::Valid("cacc");
  // The ready-made body gets its own ID and the present time, so it arrives as a fresh answer.
  cacc.ID = core::NewID();
  cacc.At = clock_.Now().count();
  cacc.Timer = 3'600;
  ASSERT_TRUE(From(kCarol, cacc));

  EXPECT_FALSE(CarolAtAlice().Group);
  EXPECT_EQ(CarolAtAlice().Timer, 3'600);
  for (const core::Msg& m : EngineInternals::Messages(*e_, kCarol)) {
    // Text and system key together name the failing line, as a system line may have no text.
    SCOPED_TRACE(m.Text.str() + m.Sys.str());
    const bool stamped = m.Text == "жду ответа";
    // Of the lines in the chat the note sent with the request alone takes 3'600. The planned
    // "позже" and the system lines must stay at 0.
    EXPECT_EQ(m.TTL, stamped ? 3'600 : 0);
  }
  const auto lines = EngineInternals::Messages(*e_, kCarol);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const core::Msg& m) { return m.SysK->k == "sys.grp.creq.accepted"; }));
}

// Bob and Carol forget each other; the one of them who invites first
// sends Alice, the admin, a "gintro" for the other. On the main device
// Alice passes it on to its target; on a linked device nothing happens.
TEST_F(GroupRequestsTest, IntroductionIsRoutedByTheAdminOnlyOnTheMainDevice) {
  // Both directions are removed, each by the ID the other has in that account, so neither side
  // knows the other when the invites are worked out.
  std::erase_if(bob_.Contacts, [](const auto& c) { return c->ID == testing::kCarolAtBob; });
  std::erase_if(carol_.Contacts, [](const auto& c) { return c->ID == testing::kBobAtCarol; });
  std::string from = kBob, to = kCarol;
  // Which of the two invites first is not fixed here. Bob is tried, and if he has nothing to send
  // the roles are swapped, so `from` is whoever made the introduction and `to` the one it is for.
  std::vector<core::GroupIntro> intros = core::GroupInvites(bob_, core::Group(bob_, g_), "", clock_.Now());
  if (intros.empty()) {
    std::swap(from, to);
    intros = core::GroupInvites(carol_, core::Group(carol_, g_), "", clock_.Now());
  }
  ASSERT_EQ(intros.size(), 1u);
  EXPECT_EQ(intros[0].To, DHOf(to));
  core::Body intro = Body("gintro", g_);
  intro.Intros = intros;

  // The main device has to come first, since AsDesktop is not undone between the rounds.
  for (bool desktop : {false, true}) {
    SCOPED_TRACE(desktop ? "linked device" : "main device");
    if (desktop) AsDesktop();
    (void)Gets(to);
    // A new ID for each round. With the old one, an unchanged outbox on the linked device could be
    // the result of a repeated body instead of the device's role.
    intro.ID = core::NewID();
    const size_t rows = EngineInternals::Outbox(*e_).size();
    ASSERT_TRUE(From(from, intro));
    if (desktop) {
      // Counts all rows of the outbox, so a body queued for someone other than the target would
      // show as well.
      EXPECT_EQ(EngineInternals::Outbox(*e_).size(), rows);
    } else {
      std::vector<core::Body> passed = OfKind(Gets(to), "gintro");
      ASSERT_EQ(passed.size(), 1u);
      EXPECT_EQ(passed[0].G, g_);
      // The introduction must reach its target unchanged: Alice forwards what she got and does not
      // build her own.
      EXPECT_EQ(passed[0].Intros.get(), intros);
    }
  }
}

}  // namespace
}  // namespace zelvo::engine
