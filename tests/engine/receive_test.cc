// Receiving one envelope: each kind of a contact's body applied to its
// chat, the deletion memory, and the callbacks prepared for after the lock.
#include <gtest/gtest.h>

#include "core/account_fixtures.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/seal_fixture.h"
#include "engine/engine_world.h"
#include "engine/chats/timer_texts.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::EngineWorld;

// The engine holds Alice's account; Bob is a contact whose account lives
// in memory and seals bodies for her.
class ReceiveTest : public EngineWorld {
 protected:
  void SetUp() override {
    me_ = Open();
    ASSERT_TRUE(me_);
    // The pair is two accounts that already know each other. Alice's replaces the one the engine
    // created, and it is saved at once so that memory and store agree before a test begins.
    core::testing::Pair pair = core::testing::NewPair();
    bob_ = std::make_unique<core::Account>(std::move(pair.bob));
    alice_at_bob_ = pair.alice_at_bob;
    bob_id_ = pair.bob_at_alice->ID;
    EngineInternals::With(*me_, [&](core::Account& acc, State&, Prefs&) { acc = std::move(pair.alice); });
    ASSERT_TRUE(EngineInternals::SaveAcc(*me_));
    // A host may call back into the engine from a callback, so the engine's lock must not be held
    // by then. The tests read contacts_ and calls_ as soon as Receive returns, so the callbacks
    // have to be finished by that point.
    me_->OnContact = [this](const Contact& c, bool is_new) {
      EXPECT_FALSE(EngineInternals::LockHeldHere(*me_));
      contacts_.emplace_back(c, is_new);
    };
    me_->OnCall = [this](const Contact&, const core::CallSig& sig) {
      EXPECT_FALSE(EngineInternals::LockHeldHere(*me_));
      calls_.push_back(sig);
    };
  }

  // A body of `kind` that the fixtures call valid, new and sent now.
  core::Body Body(const std::string& kind) {
    core::Body b = core::testing::Valid(kind);
    // Needs a new ID, because a second body with an ID already in the chat is treated as the same
    // message.
    b.ID = core::NewID();
    b.At = clock_.Now().count();
    return b;
  }
  // Bob seals `b` for Alice; the engine applies it.
  bool FromBob(const core::Body& b, int64_t held_at = 0) {
    Result<Bytes> env = core::Seal(*bob_, *alice_at_bob_, b);
    EXPECT_TRUE(env) << env.error().Message();
    // True means the envelope was opened and handled, not that a line was added: a duplicate and a
    // call offer that is too old also give true. A failed seal gives false without reaching the
    // engine.
    return env && EngineInternals::Receive(*me_, *env, held_at);
  }
  std::vector<core::Msg> Lines() { return EngineInternals::Messages(*me_, bob_id_); }
  std::optional<core::Msg> Line(const std::string& id) {
    for (const core::Msg& m : Lines()) {
      if (m.ID == id) return m;
    }
    return std::nullopt;
  }
  std::map<std::string, int64_t> Gone() {
    std::map<std::string, int64_t> gone;
    EngineInternals::With(*me_, [&](core::Account&, State&, Prefs& p) { gone = p.Gone; });
    return gone;
  }
  // The deletion memory files Bob's messages under his ID twice and then the message ID. This must
  // match the key the engine builds, or the entries planted by Fill would never be found.
  std::string Key(const std::string& id) const { return bob_id_ + "/" + bob_id_ + "/" + id; }
  // An own line of Alice's in Bob's chat.
  void Mine(const std::string& id, int64_t ttl) {
    core::Msg m;
    m.ID = id;
    m.Mine = true;
    m.At = clock_.Now().count();
    // Sets TTL but leaves Expire alone: the countdown of an own line begins with the read mark,
    // which the read mark test relies on.
    m.TTL = ttl;
    m.State = core::kSent;
    EngineInternals::AddLine(*me_, bob_id_, m);
  }

  std::unique_ptr<Engine> me_;
  std::unique_ptr<core::Account> bob_;
  std::shared_ptr<core::Contact> alice_at_bob_;
  std::string bob_id_;
  std::vector<std::pair<Contact, bool>> contacts_;
  std::vector<core::CallSig> calls_;
};

TEST_F(ReceiveTest, ChatKindsBecomeLinesOfThePeer) {
  struct Case {
    std::string kind;
    bool text, photo, media;
  };
  // A photo may carry text as well, while a voice or round message must end up with none.
  for (const Case& c : {Case{"text", true, false, false}, Case{"photo", true, true, false},
                        Case{"voice", false, false, true}, Case{"round", false, false, true}}) {
    SCOPED_TRACE(c.kind);
    core::Body b = Body(c.kind);
    if (c.kind == "round") b.Media = core::testing::Media("video/webm");
    b.TTL = 30;
    b.Re = core::NewID();
    ASSERT_TRUE(FromBob(b));
    auto line = Line(b.ID);
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->Mine);
    EXPECT_EQ(line->State, core::kQueued);
    EXPECT_EQ(line->At, b.At);
    EXPECT_EQ(line->TTL, 30);
    EXPECT_EQ(line->Re, b.Re);
    EXPECT_EQ(line->Text, c.text ? b.Text : "");
    EXPECT_EQ(line->Photo.has_value(), c.photo);
    EXPECT_EQ(line->Media.has_value(), c.media);
    // TakeNotes empties the list it returns. That is why exactly one notice is expected on each
    // pass and not a growing number.
    auto notes = EngineInternals::TakeNotes(*me_);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Chat, bob_id_);
    EXPECT_EQ(host_.Changes().back(), bob_id_);
  }
  // The chat reached the store.
  core::Chat stored;
  // value_or(false) turns both a failed read and a missing record into a failure of the assertion.
  ASSERT_TRUE(OpenStore()->Get("chat-" + bob_id_, stored).value_or(false));
  EXPECT_EQ(stored.Msgs.size(), 4u);
}

TEST_F(ReceiveTest, SameMessageTwiceAddsAndNotesOnce) {
  core::Body b = Body("text");
  ASSERT_TRUE(FromBob(b));
  EXPECT_EQ(EngineInternals::TakeNotes(*me_).size(), 1u);
  const size_t changes = host_.Changes().size();
  // The second body keeps the ID but carries other text. The first version must win, so a repeated
  // envelope cannot rewrite a line; changing text takes an "edit" body. The chat is still
  // refreshed once more.
  b.Text = "другой текст";
  ASSERT_TRUE(FromBob(b));
  EXPECT_TRUE(EngineInternals::TakeNotes(*me_).empty());
  EXPECT_EQ(host_.Changes().size(), changes + 1);
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Line(b.ID)->Text, core::testing::Valid("text").Text);
}

TEST_F(ReceiveTest, QuietMessageNoticeIsQuietAndMutedChatHasNone) {
  core::Body quiet = Body("text");
  quiet.Q = true;
  ASSERT_TRUE(FromBob(quiet));
  auto notes = EngineInternals::TakeNotes(*me_);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].Quiet);
  // Muting suppresses the notice alone. The message is still added, which makes two lines in the
  // chat.
  ASSERT_TRUE(EngineInternals::SetCP(*me_, bob_id_, [](ChatPrefs& p) { p.MuteUntil = kMuteForever; }));
  ASSERT_TRUE(FromBob(Body("text")));
  EXPECT_TRUE(EngineInternals::TakeNotes(*me_).empty());
  EXPECT_EQ(Lines().size(), 2u);
}

// Envelopes can arrive out of order. A deletion that finds no line is remembered under the
// message's key, and when the message comes it is entered as an empty, deleted line without a
// notice.
TEST_F(ReceiveTest, DeletionBeforeItsMessageLeavesATombstone) {
  core::Body photo = Body("photo");
  core::Body del = Body("del");
  del.Refs = std::vector<std::string>{photo.ID};
  ASSERT_TRUE(FromBob(del));
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Gone(), (std::map<std::string, int64_t>{{Key(photo.ID), clock_.Now().count()}}));
  Prefs stored;
  // The entry has to be in the store too, or a restart between the deletion and the message would
  // let the photo appear.
  ASSERT_TRUE(OpenStore()->Get("prefs", stored).value_or(false));
  EXPECT_TRUE(stored.Gone.contains(Key(photo.ID)));

  // Receiving the photo a second after it was sent makes the two times differ, so the check on At
  // shows that the tombstone keeps the time of sending.
  clock_.Advance(1'000);
  ASSERT_TRUE(FromBob(photo));
  auto line = Line(photo.ID);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->Deleted);
  EXPECT_EQ(line->At, photo.At);
  EXPECT_TRUE(line->Text.empty());
  EXPECT_FALSE(line->Photo);
  EXPECT_TRUE(EngineInternals::TakeNotes(*me_).empty());
  // The entry is used up once the tombstone stands in the chat, which keeps the bounded memory
  // free for deletions still waiting for their message.
  EXPECT_TRUE(Gone().empty());
}

TEST_F(ReceiveTest, DeletionOfAReceivedMessage) {
  core::Body text = Body("text");
  ASSERT_TRUE(FromBob(text));
  core::Body del = Body("del");
  del.Refs = std::vector<std::string>{text.ID};
  ASSERT_TRUE(FromBob(del));
  EXPECT_TRUE(Line(text.ID)->Deleted);
  // The line was there to be deleted, so there is nothing to remember for later.
  EXPECT_TRUE(Gone().empty());
  // The peer cannot delete a line of mine.
  const std::string mine = core::NewID();
  Mine(mine, 0);
  del = Body("del");
  del.Refs = std::vector<std::string>{mine};
  ASSERT_TRUE(FromBob(del));
  EXPECT_FALSE(Line(mine)->Deleted);
  // A refused deletion must not be remembered either; it was not a deletion that came too early.
  EXPECT_TRUE(Gone().empty());
}

TEST_F(ReceiveTest, EditsReactionsAndTimers) {
  core::Body text = Body("text");
  ASSERT_TRUE(FromBob(text));
  clock_.Advance(10);
  core::Body edit = Body("edit");
  edit.Ref = text.ID;
  edit.Text = "исправлено";
  ASSERT_TRUE(FromBob(edit));
  EXPECT_EQ(Line(text.ID)->Text, "исправлено");

  core::Body react = Body("react");
  react.Ref = text.ID;
  ASSERT_TRUE(FromBob(react));
  // Reactions are kept by the ID of whoever reacted.
  EXPECT_EQ(Line(text.ID)->Tally->Reacts.at(bob_id_), react.Emo);

  // The order matters: 300 first turns the timer on, so the following 0 proves that it can be
  // turned off again and is not merely the starting value.
  for (int64_t timer : {int64_t{300}, int64_t{0}}) {
    core::Body t = Body("timer");
    t.Timer = timer;
    ASSERT_TRUE(FromBob(t));
    auto line = Line(t.ID);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->SysK, TimerLine(timer, false));
    EXPECT_FALSE(line->Sys.empty());
    EXPECT_EQ(line->At, t.At);
    EngineInternals::With(*me_, [&](core::Account& acc, State&, Prefs&) {
      EXPECT_EQ(acc.ContactByID(bob_id_)->Timer, timer);
    });
  }
  // No notices were taken during the test, so this one covers the edit, the reaction and both
  // timer changes: none of them produced a notice.
  EXPECT_TRUE(EngineInternals::TakeNotes(*me_).size() == 1u);  // the text alone
}

TEST_F(ReceiveTest, ReadMarksStartTimersOfMyLines) {
  const std::string timed = core::NewID(), plain = core::NewID();
  Mine(timed, 30);
  Mine(plain, 0);
  // The five seconds separate sending from reading. A 30-second TTL must end 30,000 ms after the
  // read mark; counted from sending it would end 25,000 ms from now. A line with TTL 0 is marked
  // as seen but never gets an end time.
  clock_.Advance(5'000);
  core::Body seen = Body("seen");
  seen.Seen = std::vector<std::string>{timed, plain};
  ASSERT_TRUE(FromBob(seen));
  EXPECT_EQ(Line(timed)->State, core::kSeen);
  EXPECT_EQ(Line(plain)->State, core::kSeen);
  EXPECT_EQ(Line(timed)->Expire, clock_.Now().count() + 30'000);
  EXPECT_EQ(Line(plain)->Expire, 0);
}

TEST_F(ReceiveTest, CallOffersOlderThanTheLimitDoNotRing) {
  struct Case {
    std::string op;
    int64_t age_ms;
    bool rings;
  };
  // The limit is inclusive: an offer exactly kOfferMaxAgeMs old still rings, and one millisecond
  // more silences it. It applies to offers only, so a hangup ten minutes old is still delivered.
  for (const Case& c : {Case{"offer", kOfferMaxAgeMs + 1, false}, Case{"offer", kOfferMaxAgeMs, true},
                        Case{"hangup", 600'000, true}}) {
    SCOPED_TRACE(c.op + " " + std::to_string(c.age_ms));
    calls_.clear();
    const size_t changes = host_.Changes().size();
    core::Body b = Body("call");
    b.Call->Op = c.op;
    // The fixture's call body is an offer. The fields that belong to an offer are emptied before
    // it is sent as a hangup.
    if (c.op != "offer") {
      b.Call->SDP.clear();
      b.Call->EK.clear();
      b.Call->Kind.clear();
    }
    b.At = clock_.Now().count() - c.age_ms;
    ASSERT_TRUE(FromBob(b));
    ASSERT_EQ(calls_.size(), c.rings ? 1u : 0u);
    if (c.rings) {
      // The clock stands still between building and receiving the body, so the age comes out
      // exactly.
      EXPECT_EQ(calls_[0].Age, std::chrono::milliseconds(c.age_ms));
      EXPECT_EQ(calls_[0].ID, b.Call->ID);
    }
    // The chat and the account are written and the chat is refreshed either way.
    EXPECT_EQ(host_.Changes().size(), changes + 1);
  }
}

TEST_F(ReceiveTest, HelloFromAKnownContactRefreshesItsView) {
  ASSERT_TRUE(FromBob(Body("hello")));
  ASSERT_EQ(contacts_.size(), 1u);
  EXPECT_EQ(contacts_[0].first.ID, bob_id_);
  // The flag tells a new contact from a known one. Bob was in the account beforehand, so it must
  // be false.
  EXPECT_FALSE(contacts_[0].second);
  // A known contact gets no answer.
  EXPECT_EQ(EngineInternals::OutboxRows(*me_), 0u);
}

TEST_F(ReceiveTest, HearingFromAnUnreachableContactReleasesItsRows) {
  Outgoing parked;
  parked.ID = core::NewID();
  parked.Contact = bob_id_;
  parked.Park = true;
  EngineInternals::AddRows(*me_, {parked});
  EngineInternals::With(*me_, [&](core::Account&, State& s, Prefs&) { s.Unreach[bob_id_][core::DevID{}] = 1; });
  (void)EngineInternals::TakeKick(*me_);
  // The pending kick was taken just above, so the one found afterwards comes from this message.
  // Hearing from Bob clears his unreachable mark, unparks his waiting row and asks for the outbox
  // to be tried again.
  ASSERT_TRUE(FromBob(Body("text")));
  EngineInternals::With(*me_, [&](core::Account&, State& s, Prefs&) { EXPECT_TRUE(s.Unreach.empty()); });
  EXPECT_FALSE(EngineInternals::Outbox(*me_).at(0).Park);
  EXPECT_TRUE(EngineInternals::TakeKick(*me_));
  // Written when the envelope ended.
  std::vector<Outgoing> stored;
  ASSERT_TRUE(OpenStore()->Get("outbox", stored).value_or(false));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].Park);
}

TEST_F(ReceiveTest, BodyThatCannotBeOpenedChangesNothing) {
  Bytes junk = store::testing::Envelope(7);
  // An envelope that fails to open gives false and must leave neither a line nor a refresh behind.
  EXPECT_FALSE(EngineInternals::Receive(*me_, junk));
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(host_.Changes().empty());
}

TEST_F(ReceiveTest, ChatWriteFailureIsCountedByTheStore) {
  disk_->Inject({.op = DiskOp::kWrite, .names = {"chat-" + bob_id_}});
  // Receiving still reports success, since the envelope itself was opened and applied. The failed
  // chat write shows up in the store instead.
  ASSERT_TRUE(FromBob(Body("text")));
  // Strict mode was on for the envelope: the failed write froze the store.
  EXPECT_FALSE(me_->SetForceRelay(false));
}

// The deletion memory's bounds.
class GoneTest : public ReceiveTest {
 protected:
  void Fill(size_t n) {
    EngineInternals::With(*me_, [&](core::Account&, State&, Prefs& p) {
      // The stamps rise by one millisecond per entry, which makes "0" the oldest, then "1", then
      // "2". The eviction test depends on that order.
      for (size_t i = 0; i < n; ++i) p.Gone[Key(std::to_string(i))] = clock_.Now().count() - 1'000 + int64_t(i);
    });
  }
};

TEST_F(GoneTest, FullMemoryEvictsTheOldestButNotForARenewal) {
  Fill(kGoneMax);
  EngineInternals::ApplyDel(*me_, bob_id_, core::Author{}, bob_id_, {"new"});
  auto gone = Gone();
  EXPECT_EQ(gone.size(), kGoneMax);
  EXPECT_FALSE(gone.contains(Key("0")));
  EXPECT_EQ(gone.at(Key("new")), clock_.Now().count());

  clock_.Advance(1);
  // By now "1" is the oldest entry. Renewing it does not make the memory larger, so nothing may be
  // evicted. Were one entry dropped after the new stamp, it would be "2", which has to remain.
  EngineInternals::ApplyDel(*me_, bob_id_, core::Author{}, bob_id_, {"1"});
  gone = Gone();
  EXPECT_EQ(gone.size(), kGoneMax);
  EXPECT_TRUE(gone.contains(Key("2")));
  EXPECT_EQ(gone.at(Key("1")), clock_.Now().count());
}

TEST_F(GoneTest, SweepForgetsOnlyEntriesPastAWeek) {
  EngineInternals::With(*me_, [&](core::Account&, State&, Prefs& p) {
    p.Gone[Key("old")] = clock_.Now().count() - kGoneKeepMs - 1;
    // An entry exactly kGoneKeepMs old stays, and one a millisecond older goes.
    p.Gone[Key("edge")] = clock_.Now().count() - kGoneKeepMs;
  });
  // The fault serves as a counter of write attempts. It also shows that this sweep is not rolled
  // back: "old" stays forgotten although the write failed.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"prefs"}});
  EngineInternals::PruneGone(*me_);
  EXPECT_EQ(disk_->Injected(), 1);  // written once
  EXPECT_EQ(Gone(), (std::map<std::string, int64_t>{{Key("edge"), clock_.Now().count() - kGoneKeepMs}}));
  EngineInternals::PruneGone(*me_);
  EXPECT_EQ(disk_->Injected(), 1);  // nothing went: nothing written
}

TEST_F(GoneTest, MyOwnLineRelayedBackIsNotNoted) {
  core::Msg m;
  m.ID = core::NewID();
  m.Mine = true;
  // AddIn tells whether the line was new: true the first time, false for the repeat. An own line
  // gets no notice in either case.
  EXPECT_TRUE(EngineInternals::AddIn(*me_, bob_id_, "", m));
  EXPECT_FALSE(EngineInternals::AddIn(*me_, bob_id_, "", m));
  EXPECT_TRUE(EngineInternals::TakeNotes(*me_).empty());
}

}  // namespace
}  // namespace zelvo::engine
