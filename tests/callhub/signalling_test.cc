// One-to-one signalling on a hand-moved clock: crossing offers, the device
// rules, the time-outs and the notes each call leaves.
#include <gtest/gtest.h>

#include "i18n/render.h"
#include "support/hub_world.h"
#include "support/page_records.h"

namespace zelvo::callhub {
namespace {

using testing::EventsIn;
using testing::FarSide;
using testing::HubWorld;
using testing::OpenedPage;
using testing::Read;
using testing::SentSig;

class SignallingTest : public HubWorld {
 protected:
  // The ops (with their reasons) of the signals sent, in order.
  static std::vector<std::string> Ops(const std::vector<SentSig>& sent) {
    std::vector<std::string> out;
    for (const SentSig& s : sent) {
      out.push_back(s.sig.Op + (s.sig.Reason.empty() ? "" : ":" + s.sig.Reason) +
                    (s.all ? "@all" : "@" + std::to_string(s.dev.v)));
    }
    return out;
  }
  std::vector<std::string> EventOps() {
    std::vector<std::string> out;
    for (const testing::EvIn& e : Read<EventsIn>(Get("/api/events?after=0").body).events) {
      out.push_back(e.op + (e.reason.empty() ? "" : ":" + e.reason));
    }
    return out;
  }
};

TEST_F(SignallingTest, CrossingOffersLeaveOneCall) {
  struct Case {
    const char* name;
    std::string id;  // the incoming offer's call ID
    int64_t age_ms;
    std::vector<std::string> sent;
    size_t notes;
    int64_t phase;  // of the current call afterwards
  } cases[] = {
      // Ours sorts higher: our call yields and the other is answered at once.
      {"theirs wins", std::string(32, '0'), 4'000, {"ring:answering@3"}, 0, core::kCallAnswered},
      {"ours wins", std::string(32, 'f'), 5'000, {"busy@3"}, 0, core::kCallOutgoing},
      {"too old to cross", std::string(32, '0'), 6'000, {"busy@3"}, 1, core::kCallOutgoing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::CallSig mine = Outgoing(kBob);
    core::CallSig theirs = FarSide::Offer("audio", 3, c.age_ms);
    theirs.ID = c.id;
    hub_->OnCallSig(P(kBob), theirs);
    jobs_.RunAll();
    std::vector<SentSig> sent = engine_.TakeSent();
    EXPECT_EQ(Ops(sent), c.sent);
    EXPECT_EQ(engine_.TakeNotes().size(), c.notes);
    EXPECT_EQ(HubInternals::Phase(*hub_), c.phase);
    if (c.phase == core::kCallAnswered) {
      EXPECT_EQ(HubInternals::CurID(*hub_), c.id);
      EXPECT_NE(OpenedPage(ui_.Take()), -1);  // the answered call's page
    } else {
      EXPECT_EQ(HubInternals::CurID(*hub_), mine.ID);
    }
    hub_->Decline();
    Tick(200'000);  // ends whatever is left before the next row
    engine_.TakeSent();
    engine_.TakeNotes();
    ui_.Take();
  }
}

TEST_F(SignallingTest, RepeatsOfOffersAreIgnoredOrNotedOnce) {
  const core::CallSig offer = FarSide::Offer("video", 2);
  Sig(kBob, offer);
  EXPECT_EQ(Ops(engine_.TakeSent()), std::vector<std::string>{"ring@2"});
  ASSERT_EQ(ui_.Take().size(), 1u);
  // The current call's ID, even from another device: nothing at all.
  core::CallSig again = offer;
  again.Dev = core::DevID{9};
  Sig(kBob, again);
  EXPECT_TRUE(engine_.TakeSent().empty());
  EXPECT_TRUE(ui_.Take().empty());
  // Another contact calls twice while this one rings: busy twice, one note.
  const core::CallSig carol = FarSide::Offer("video", 0);
  Sig(kCarol, carol);
  Sig(kCarol, carol);
  EXPECT_EQ(Ops(engine_.TakeSent()), (std::vector<std::string>{"busy@0", "busy@0"}));
  const std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].contact, kCarol);
  EXPECT_EQ(notes[0].id, carol.ID);
  EXPECT_EQ(notes[0].note, (core::CallNote{.Kind = "video", .Missed = true}));
  EXPECT_TRUE(HubInternals::Ringing(*hub_));
}

TEST_F(SignallingTest, SeveralCalleeDevicesGetAGraceBeforeTheCallEnds) {
  engine_.devices = 3;
  Outgoing(kBob);
  Sig(kBob, FarSide::Sig(HubInternals::CurID(*hub_), "ring", 1));
  const std::string id = HubInternals::CurID(*hub_);
  // Another device's busy is ignored while the ringing one has not gone.
  Sig(kBob, FarSide::Sig(id, "busy", 2));
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallOutgoing);
  // The ringing device hangs up: three seconds of grace, and a third device
  // that rings in them keeps the call.
  Sig(kBob, FarSide::Sig(id, "hangup", 1));
  sched_.Advance(std::chrono::milliseconds(2'000));
  Sig(kBob, FarSide::Sig(id, "ring", 3));
  sched_.Advance(std::chrono::milliseconds(1'500));
  jobs_.RunAll();
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallOutgoing);
  EXPECT_TRUE(engine_.TakeNotes().empty());
  // Once that one hangs up too, every device has gone: the call ends.
  Sig(kBob, FarSide::Sig(id, "hangup", 3));
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallEnded);
  EXPECT_EQ(HubInternals::Reason(*hub_), "hangup");
  EXPECT_EQ(engine_.TakeNotes().size(), 1u);
  EXPECT_EQ(EventOps(), (std::vector<std::string>{"ring", "ring", "hangup"}));
}

TEST_F(SignallingTest, WithoutAThirdRingTheGraceEndsTheCall) {
  engine_.devices = 3;
  Outgoing(kBob);
  const std::string id = HubInternals::CurID(*hub_);
  Sig(kBob, FarSide::Sig(id, "ring", 1));
  Sig(kBob, FarSide::Sig(id, "hangup", 1));
  sched_.Advance(std::chrono::milliseconds(2'999));
  jobs_.RunAll();
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallOutgoing);
  sched_.Advance(std::chrono::milliseconds(1));
  jobs_.RunAll();
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallEnded);
  const std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  // The call state names every unanswered outgoing call ended by a hangup
  // "cancel", whoever hung up.
  EXPECT_EQ(notes[0].note, (core::CallNote{.Kind = "audio", .Missed = true, .Out = true, .Why = "cancel"}));
}

TEST_F(SignallingTest, ASingleDevicesRefusalEndsTheCallAtOnce) {
  struct Case {
    std::string op, reason, why;
  } cases[] = {{"busy", "busy", "busy"}, {"reject", "reject", "reject"}, {"hangup", "hangup", "cancel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Outgoing(kBob);
    Sig(kBob, FarSide::Sig(HubInternals::CurID(*hub_), c.op, 0));
    EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallEnded);
    EXPECT_EQ(HubInternals::Reason(*hub_), c.reason);
    const std::vector<testing::NoteRec> notes = engine_.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].note.Why, c.why);
    EXPECT_TRUE(notes[0].note.Missed);
  }
}

TEST_F(SignallingTest, ALateAnswerFromAnotherDeviceIsToldElsewhere) {
  engine_.devices = 2;
  const core::CallSig offer = Outgoing(kBob);
  Sig(kBob, FarSide::Answer(offer, 1));
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
  Sig(kBob, FarSide::Answer(offer, 2));
  EXPECT_EQ(Ops(engine_.TakeSent()), std::vector<std::string>{"hangup:elsewhere@2"});
  Sig(kBob, FarSide::Answer(offer, 1));  // the bound device again: nothing
  EXPECT_TRUE(engine_.TakeSent().empty());
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
  // Signals of the unbound device no longer count.
  Sig(kBob, FarSide::Sig(offer.ID, "hangup", 2));
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
}

TEST_F(SignallingTest, RingingShowsTheNameAndTrustAsThePagesMayShowThem) {
  const std::string hidden_label = i18n::Render("en", i18n::T("lbl.call.hiddenChat"));
  ASSERT_NE(hidden_label, "lbl.call.hiddenChat");
  struct Case {
    bool hidden;
    int64_t trust;
    std::string name;
    std::string unverified;
  } cases[] = {
      {true, 0, hidden_label, "unverified=0"},
      {false, 0, "name-" + std::string(kBob), "unverified=1"},
      {false, 2, "name-" + std::string(kBob), "unverified=1"},
      {false, 1, "name-" + std::string(kBob), "unverified=0"},
  };
  for (const Case& c : cases) {
    engine_.peers[kBob].Hidden = c.hidden;
    engine_.peers[kBob].Trust = c.trust;
    const core::CallSig offer = FarSide::Offer("video");
    Sig(kBob, offer);
    EXPECT_EQ(ui_.Take(), std::vector<std::string>{"incoming " + offer.ID + " " + c.name + " video " +
                                                   c.unverified + " group=0"});
    hub_->Decline();
    jobs_.RunAll();
    EXPECT_EQ(ui_.Take(), std::vector<std::string>{"stop " + offer.ID});
  }
}

TEST_F(SignallingTest, UnansweredCallsEndAtTheirLimits) {
  // Incoming: 45 s after creation, missed, noted, nothing sent.
  const core::CallSig offer = FarSide::Offer();
  Sig(kBob, offer);
  engine_.TakeSent();
  Tick(45'000);
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallRinging);
  Tick(1);
  EXPECT_EQ(HubInternals::Reason(*hub_), "missed");
  EXPECT_EQ(EventOps(), std::vector<std::string>{"hangup:missed"});
  EXPECT_TRUE(engine_.TakeSent().empty());
  std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].note.Missed);
  EXPECT_FALSE(notes[0].note.Out);
  EXPECT_EQ(ui_.Take().back(), "stop " + offer.ID);

  // Outgoing whose page never posted the offer: 120 s.
  hub_->CallStart(kBob, "audio");
  jobs_.RunAll();
  Tick(120'000);
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallOutgoing);
  Tick(1);
  EXPECT_EQ(HubInternals::Reason(*hub_), "missed");
  EXPECT_EQ(Ops(engine_.TakeSent()), std::vector<std::string>{"hangup:missed@all"});

  // Outgoing whose offer left: 45 s from the sending.
  Outgoing(kBob);
  Tick(45'001);
  EXPECT_EQ(HubInternals::Reason(*hub_), "missed");
}

TEST_F(SignallingTest, ASilentAnsweredPageEndsTheCall) {
  Answered(kBob, 4);
  Tick(30'000);
  Get("/api/connected?" + P2());  // a sign of life
  Tick(60'000);
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
  Tick(1);
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallEnded);
  EXPECT_EQ(Ops(engine_.TakeSent()), std::vector<std::string>{"hangup@4"});
  const std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].note.Missed);
  EXPECT_EQ(notes[0].note.Dur, 90);
}

TEST_F(SignallingTest, ACallTakenElsewhereStopsRingingWithoutANote) {
  const core::CallSig offer = FarSide::Offer();
  Sig(kBob, offer);
  ui_.Take();
  Sig(kBob, FarSide::Sig(offer.ID, "elsewhere", 0, "answered"));
  EXPECT_EQ(ui_.Take(), std::vector<std::string>{"stop " + offer.ID});
  EXPECT_EQ(HubInternals::Reason(*hub_), "elsewhere");
  EXPECT_TRUE(engine_.TakeNotes().empty());
  // The caller's repeat of the offer is taken as the other device's.
  Sig(kBob, offer);
  EXPECT_TRUE(ui_.Take().empty());
}

TEST_F(SignallingTest, AnOfferWithoutThePostQuantumPartEndsNet) {
  const core::CallSig offer = FarSide::Offer("audio", 0, 0, /*v1=*/true);
  Sig(kBob, offer);
  EXPECT_EQ(HubInternals::Reason(*hub_), "net");
  EXPECT_EQ(Ops(engine_.TakeSent()), std::vector<std::string>{"hangup:net@0"});
  EXPECT_EQ(ui_.Take(), std::vector<std::string>{"stop " + offer.ID});  // it never rang
  EXPECT_EQ(engine_.TakeNotes().size(), 1u);
  EXPECT_EQ(HubInternals::HeldKeys(*hub_), 0);
}

// A phone that never upgraded (its contact record not post-quantum, its
// signals from device 0) may still be offered version-1 keys by another
// phone, but never by a linked desktop: a relay that strips the
// post-quantum part must not downgrade the desktop's call.
TEST_F(SignallingTest, ALinkedDesktopRefusesVersionOneKeysFromAnOldPhone) {
  engine_.peers[kBob].PQ = "";
  struct Case {
    const char* name;
    bool linked;
    bool refused;
  };
  const Case cases[] = {{"linked desktop", true, true}, {"a phone (not linked)", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.linked = c.linked;
    // Incoming: an offer without the ML-KEM key.
    const core::CallSig offer = FarSide::Offer("audio", 0, 0, /*v1=*/true);
    Sig(kBob, offer);
    std::vector<std::string> ui = ui_.Take();
    if (c.refused) {
      EXPECT_EQ(HubInternals::Reason(*hub_), "net");
      EXPECT_EQ(Ops(engine_.TakeSent()), std::vector<std::string>{"hangup:net@0"});
      for (const std::string& u : ui) EXPECT_FALSE(u.starts_with("incoming")) << u;
    } else {
      EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallRinging);
      EXPECT_EQ(Ops(engine_.TakeSent()), std::vector<std::string>{"ring@0"});
      hub_->Decline();
      jobs_.RunAll();
      engine_.TakeSent();
    }
    ui_.Take();
    engine_.TakeNotes();

    // Outgoing: an answer without the ML-KEM ciphertext.
    const core::CallSig sent = Outgoing(kBob);
    core::CallSig answer = FarSide::Answer(sent, 0);
    answer.PC.clear();
    Sig(kBob, answer);
    if (c.refused) {
      EXPECT_EQ(HubInternals::Reason(*hub_), "net");
      EXPECT_EQ(Ops(engine_.TakeSent()), std::vector<std::string>{"hangup:net@all"});
      EXPECT_EQ(EventOps(), std::vector<std::string>{"hangup:net"});
    } else {
      EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
      EXPECT_EQ(EventOps(), std::vector<std::string>{"answer"});
      Get("/api/end?" + P2(), "{}");
      jobs_.RunAll();
      engine_.TakeSent();
    }
    ui_.Take();
    engine_.TakeNotes();
  }
}

TEST_F(SignallingTest, StartingACallNeedsAContactADeviceAndNoLiveCall) {
  hub_->CallStart("00000000000000ee", "audio");
  jobs_.RunAll();
  EXPECT_TRUE(ui_.Take().empty());
  engine_.devices = 0;
  hub_->CallStart(kBob, "audio");
  jobs_.RunAll();
  std::vector<std::string> calls = ui_.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].starts_with("toast ")) << calls[0];
  engine_.devices = 1;
  Outgoing(kBob);
  hub_->CallStart(kCarol, "audio");
  calls = ui_.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "toast " + i18n::Render("en", i18n::T("call.toast.busy")));
  engine_.peers[kDan].Hidden = true;
  hub_->CallStartFromLog(kDan, "audio");
  calls = ui_.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "toast " + i18n::Render("en", i18n::T("err.chat.hidden")));
}

}  // namespace
}  // namespace zelvo::callhub
