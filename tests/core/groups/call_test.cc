// The one-to-one call state: phases, time-outs, signals, notes and crossed
// offers. Every time is passed in, so nothing here waits.
#include "core/groups/call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/chat_fixtures.h"
#include "core/errors.h"
#include "core/ids.h"

namespace zelvo::core {
namespace {

using namespace std::chrono_literals;

using testing::kT0;
// Drives a single CallState through creation, sending, signals, Tick and End, then the Calls hub
// that holds the current one in Cur. A call is made at kT0, brought to a starting state, given one
// more event and compared on phase, reason, times or log note. The recurring rule is that the
// first event of a kind counts: later sendings, answers and ends leave the stored values alone.
// The hub tests build on this, since an ended call frees the hub and only an unanswered own call
// can cross with an incoming offer.
const std::string kPeer = "p" + std::string(64, 'c');

struct TickCase {
  const char* name;
  bool out;
  // Empty and 0 differ: empty leaves the 120 s limit from creation in force, 0 means sent at
  // creation and so starts the 45 s limit at once.
  std::optional<int64_t> sent;  // ms after creation
  bool answered;
  int64_t tick;  // ms after creation
  bool missed;
};

// The limits are strict: Tick at exactly 45,000 ms leaves the call alone and 45,001 ms ends it. An
// outgoing call has 120 s from creation until its offer is sent, then 45 s from the sending. An
// offer sent at 100,000 ms therefore survives 120,001 and 145,000, and is missed at 145,001.
TEST(CallState, TimeOuts) {
  const TickCase cases[] = {
      {"incoming at 45 s", false, {}, false, 45'000, false},
      {"incoming a moment after 45 s", false, {}, false, 45'001, true},
      {"outgoing, offer never sent, at 120 s", true, {}, false, 120'000, false},
      {"outgoing, offer never sent, after 120 s", true, {}, false, 120'001, true},
      {"outgoing, offer sent at 100 s, at 120.001 s", true, 100'000, false, 120'001, false},
      {"outgoing, offer sent at 100 s, at 145 s", true, 100'000, false, 145'000, false},
      {"outgoing, offer sent at 100 s, after 145 s", true, 100'000, false, 145'001, true},
      {"outgoing, offer sent at once, after 45 s", true, 0, false, 45'001, true},
      {"answered incoming call an hour later", false, {}, true, 3'600'000, false},
  };
  for (const TickCase& tc : cases) {
    CallState s = NewCallState(NewID(), kPeer, "audio", tc.out, UnixMillis(kT0));
    if (tc.sent) s.OfferSent(UnixMillis(kT0 + *tc.sent));
    // The answer comes at 1 s, well inside the 45 s limit, so the hour-long case shows that an
    // answered call no longer times out.
    if (tc.answered) s.Accept(UnixMillis(kT0 + 1000));
    // The result tells whether this very Tick ended the call, not whether the call is over.
    EXPECT_EQ(s.Tick(UnixMillis(kT0 + tc.tick)), tc.missed) << tc.name;
    if (!tc.missed) {
      EXPECT_NE(s.Phase, kCallEnded) << tc.name;
      continue;
    }
    EXPECT_EQ(s.Phase, kCallEnded) << tc.name;
    EXPECT_EQ(s.Reason, "missed") << tc.name;
    // Ended takes the time of the Tick that noticed the miss, 45,001 in the second case, not the
    // limit of 45,000.
    EXPECT_EQ(s.Ended, kT0 + tc.tick) << tc.name;
    EXPECT_FALSE(s.EK || s.PQ) << tc.name;  // the keys go with the call
    // The call is already over, so a caller that acts on true handles a missed call once.
    EXPECT_FALSE(s.Tick(UnixMillis(kT0 + tc.tick + 1))) << tc.name << ": second tick";
  }
}

TEST(CallState, OfferSentCountsOnlyTheFirstSending) {
  CallState s = NewCallState(NewID(), kPeer, "video", true, UnixMillis(kT0));
  s.OfferSent(UnixMillis(kT0 + 100));
  // Were this second sending to count, every resend would push the 45 s limit further out.
  s.OfferSent(UnixMillis(kT0 + 900));
  EXPECT_EQ(s.Sent, kT0 + 100);
  CallState in = NewCallState(NewID(), kPeer, "video", false, UnixMillis(kT0));
  in.OfferSent(UnixMillis(kT0 + 100));
  // An incoming call has no offer of its own to send, so Sent keeps its 0.
  EXPECT_EQ(in.Sent, 0);
}

struct SigCase {
  const char* name;
  bool out;
  std::function<void(CallState&)> before;
  const char* op;
  const char* reason;
  CallPhase phase;
  const char* want_reason;
};

// Stands in where a case needs no preparation; calling an empty std::function would throw
// std::bad_function_call.
void nothing(CallState&) {}

// An answer acts only on an own call that still waits. A hangup takes the given reason, or
// "hangup" if that is empty, while reject and busy use their own name: "whatever" is dropped. Busy
// ends even an answered call, an op outside the known set changes nothing, and no signal alters
// the reason of an ended call.
TEST(CallState, Signals) {
  const SigCase cases[] = {
      {"answer to an own call", true, nothing, "answer", "", kCallAnswered, ""},
      {"answer to an incoming call", false, nothing, "answer", "", kCallRinging, ""},
      {"answer after the end", true, [](CallState& s) { s.End("hangup", UnixMillis(kT0 + 1)); }, "answer", "",
       kCallEnded, "hangup"},
      {"answer twice", true, [](CallState& s) { s.OnSig("answer", "", UnixMillis(kT0 + 1)); }, "answer", "",
       kCallAnswered, ""},
      {"hangup without reason", true, nothing, "hangup", "", kCallEnded, "hangup"},
      {"hangup with reason net", false, nothing, "hangup", "net", kCallEnded, "net"},
      {"reject", true, nothing, "reject", "whatever", kCallEnded, "reject"},
      {"busy", true, nothing, "busy", "", kCallEnded, "busy"},
      {"busy on an answered call", false, [](CallState& s) { s.Accept(UnixMillis(kT0 + 1)); }, "busy", "", kCallEnded,
       "busy"},
      {"an unknown op", true, nothing, "offer", "", kCallOutgoing, ""},
      {"hangup after the end keeps the first reason", false,
       [](CallState& s) { s.OnSig("reject", "", UnixMillis(kT0 + 1)); }, "hangup", "net", kCallEnded, "reject"},
  };
  for (const SigCase& tc : cases) {
    CallState s = NewCallState(NewID(), kPeer, "audio", tc.out, UnixMillis(kT0));
    tc.before(s);
    s.OnSig(tc.op, tc.reason, UnixMillis(kT0 + 5000));
    EXPECT_EQ(s.Phase, tc.phase) << tc.name;
    EXPECT_EQ(s.Reason, tc.want_reason) << tc.name;
  }

  CallState s = NewCallState(NewID(), kPeer, "audio", true, UnixMillis(kT0));
  s.OnSig("ring", "", UnixMillis(kT0 + 1));
  EXPECT_TRUE(s.Ringing);
  s.OnSig("answer", "", UnixMillis(kT0 + 2));
  EXPECT_EQ(s.Answered, kT0 + 2);
  // The repeated answer must not move Answered from 2 to 3, because the call's duration is counted
  // from it.
  s.OnSig("answer", "", UnixMillis(kT0 + 3));
  EXPECT_EQ(s.Answered, kT0 + 2);
}

TEST(CallState, AcceptAndEnd) {
  CallState in = NewCallState(NewID(), kPeer, "audio", false, UnixMillis(kT0));
  in.Accept(UnixMillis(kT0 + 10));
  in.Accept(UnixMillis(kT0 + 20));
  EXPECT_EQ(in.Phase, kCallAnswered);
  EXPECT_EQ(in.Answered, kT0 + 10);
  in.End("hangup", UnixMillis(kT0 + 30));
  // The second End changes neither reason nor time, so the two sides' late hang-ups cannot rewrite
  // how the call ended.
  in.End("net", UnixMillis(kT0 + 40));
  EXPECT_EQ(in.Reason, "hangup");
  EXPECT_EQ(in.Ended, kT0 + 30);
  // Accepting too late must not bring an ended call back to life.
  in.Accept(UnixMillis(kT0 + 50));
  EXPECT_EQ(in.Phase, kCallEnded);

  CallState out = NewCallState(NewID(), kPeer, "audio", true, UnixMillis(kT0));
  out.Accept(UnixMillis(kT0 + 10));  // only the peer's answer answers an own call
  EXPECT_EQ(out.Phase, kCallOutgoing);
}

struct NoteCase {
  const char* name;
  bool out;
  std::function<void(CallState&)> run;
  // An empty value means that Note gives nothing, as for a call that has not ended.
  std::optional<CallNote> want;
};

// An answered call gets a duration, any other a Missed mark. Dur is whole seconds from answer to
// end: 75,950 - 10,900 = 65,050 ms gives 65. Why is filled for own calls only: "cancel" when this
// side hangs up, "busy" or "reject" when the peer sends that. A peer's hangup for "net" leaves it
// empty.
TEST(CallState, Notes) {
  const NoteCase cases[] = {
      {"not ended", true, nothing, std::nullopt},
      {"answered at 10.9 s, ended at 75.95 s", false,
       [](CallState& s) {
         s.Accept(UnixMillis(kT0 + 10'900));
         s.End("hangup", UnixMillis(kT0 + 75'950));
       },
       CallNote{.Kind = "video", .Dur = 65}},
      {"own call answered, peer hangs up", true,
       [](CallState& s) {
         s.OnSig("answer", "", UnixMillis(kT0 + 1'000));
         // The call lasted 999 ms; the rest of a second is cut off, so Dur is 0 and not 1.
         s.OnSig("hangup", "", UnixMillis(kT0 + 1'999));
       },
       CallNote{.Kind = "video", .Dur = 0, .Out = true}},
      {"own call hung up unanswered", true, [](CallState& s) { s.End("hangup", UnixMillis(kT0 + 5'000)); },
       CallNote{.Kind = "video", .Missed = true, .Out = true, .Why = "cancel"}},
      {"incoming call hung up unanswered", false, [](CallState& s) { s.OnSig("hangup", "", UnixMillis(kT0 + 5'000)); },
       CallNote{.Kind = "video", .Missed = true}},
      {"own call, peer busy", true, [](CallState& s) { s.OnSig("busy", "", UnixMillis(kT0 + 5'000)); },
       CallNote{.Kind = "video", .Missed = true, .Out = true, .Why = "busy"}},
      {"own call rejected", true, [](CallState& s) { s.OnSig("reject", "", UnixMillis(kT0 + 5'000)); },
       CallNote{.Kind = "video", .Missed = true, .Out = true, .Why = "reject"}},
      {"own call, peer hangs up for net", true, [](CallState& s) { s.OnSig("hangup", "net", UnixMillis(kT0 + 5'000)); },
       CallNote{.Kind = "video", .Missed = true, .Out = true}},
      {"incoming call timed out", false, [](CallState& s) { s.Tick(UnixMillis(kT0 + 46'000)); },
       CallNote{.Kind = "video", .Missed = true}},
  };
  for (const NoteCase& tc : cases) {
    CallState s = NewCallState(NewID(), kPeer, "video", tc.out, UnixMillis(kT0));
    tc.run(s);
    EXPECT_EQ(s.Note(), tc.want) << tc.name;
  }
}

// The log entry starts at creation until an own offer is sent, then at the sending, so Start can
// still move while an own call waits.
TEST(CallState, StartOfTheLogEntry) {
  CallState in = NewCallState(NewID(), kPeer, "audio", false, UnixMillis(kT0));
  EXPECT_EQ(in.Start().count(), kT0);
  CallState out = NewCallState(NewID(), kPeer, "audio", true, UnixMillis(kT0));
  EXPECT_EQ(out.Start().count(), kT0);
  out.OfferSent(UnixMillis(kT0 + 700));
  EXPECT_EQ(out.Start().count(), kT0 + 700);
}

TEST(Calls, OneLiveCallAtATime) {
  Calls calls;
  EXPECT_FALSE(calls.Busy());
  Result<CallState*> first = calls.Outgoing(kPeer, "video", UnixMillis(kT0));
  ASSERT_TRUE(first);
  CallState* own = *first;
  EXPECT_TRUE(validID(own->ID));
  EXPECT_EQ(own->Phase, kCallOutgoing);
  EXPECT_EQ(own->OfferPK().size(), kCallKEMKeySize);
  // A copy taken out of the hub, so that the check after the two refused calls does not compare
  // Cur with itself.
  const std::string id = own->ID;
  EXPECT_TRUE(calls.Busy());

  Result<CallState*> second = calls.Outgoing("p2", "audio", UnixMillis(kT0 + 1));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrBusy()));
  // Outgoing refuses with ErrBusy but Incoming with a null pointer, so callers have to test for
  // each differently. Neither touches the call in Cur.
  EXPECT_EQ(calls.Incoming(NewID(), "p2", "audio", UnixMillis(kT0 + 1)), nullptr);
  EXPECT_EQ(calls.Cur->ID, id);
  EXPECT_EQ(calls.Cur->Contact, kPeer);

  calls.Cur->End("hangup", UnixMillis(kT0 + 2));
  // Ending is enough to free the hub; Cur still holds the ended call until the next one replaces
  // it.
  EXPECT_FALSE(calls.Busy());
  const std::string in_id = NewID();
  CallState* in = calls.Incoming(in_id, "p2", "audio", UnixMillis(kT0 + 3));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->ID, in_id);
  EXPECT_EQ(in->Phase, kCallRinging);
  // PQ exists only on the side that makes the offer, so OfferPK is empty here, while EK is made
  // for both directions.
  EXPECT_FALSE(in->PQ);
  EXPECT_TRUE(in->OfferPK().empty());
  EXPECT_TRUE(in->EK);
}

struct CrossCase {
  const char* name;
  std::function<void(Calls&)> setup;  // after an own offer to kPeer with ID kOwn
  std::string id;
  std::string contact;
  // The offer's age on arrival; it is negative when the sender's clock runs ahead of ours.
  std::chrono::milliseconds age;
  Crossing want;
};

// IDs are compared in sort order and the lower one wins. kLow sorts just before kOwn and kHigh
// just after, differing from it by one.
const std::string kOwn = "80000000000000000000000000000000";
const std::string kLow = "7fffffffffffffffffffffffffffffff";
const std::string kHigh = "80000000000000000000000000000001";

void sent(Calls& c) { c.Cur->OfferSent(UnixMillis(kT0 + 10)); }

// Offers cross when the current call is an unanswered own call to the same contact, the IDs differ
// and the incoming offer is at most 5,000 ms old. Then the incoming call wins if its ID sorts
// lower, or, whatever its ID, if our offer has not gone out yet: kHigh wins in that case only.
TEST(Calls, CrossedOffers) {
  const CrossCase cases[] = {
      {"own sent, incoming sorts before", sent, kLow, kPeer, 1s, {true, true}},
      {"own sent, incoming sorts after", sent, kHigh, kPeer, 1s, {false, true}},
      {"own not sent yet", [](Calls&) {}, kHigh, kPeer, 1s, {true, true}},
      {"offer 5 s old", sent, kLow, kPeer, 5s, {true, true}},
      {"offer older than 5 s", sent, kLow, kPeer, 5001ms, {false, false}},
      {"offer from the sender's future", sent, kHigh, kPeer, -2s, {false, true}},
      {"same call ID", sent, kOwn, kPeer, 1s, {false, false}},
      {"another contact", sent, kLow, "p2", 1s, {false, false}},
      {"own call answered", [](Calls& c) { c.Cur->OnSig("answer", "", UnixMillis(kT0 + 20)); }, kLow, kPeer, 1s,
       {false, false}},
      {"own call ended", [](Calls& c) { c.Cur->End("hangup", UnixMillis(kT0 + 20)); }, kLow, kPeer, 1s, {false, false}},
      {"current call incoming",
       [](Calls& c) {
         c.Cur->End("hangup", UnixMillis(kT0 + 20));
         c.Incoming(kHigh, kPeer, "audio", UnixMillis(kT0 + 30));
       },
       kLow, kPeer, 1s, {false, false}},
      {"no current call", [](Calls& c) { c.Cur.reset(); }, kLow, kPeer, 1s, {false, false}},
  };
  for (const CrossCase& tc : cases) {
    Calls calls;
    ASSERT_TRUE(calls.Outgoing(kPeer, "audio", UnixMillis(kT0)));
    // Outgoing picks an ID of its own; a fixed one is needed for kLow and kHigh to have a known
    // order.
    calls.Cur->ID = kOwn;
    tc.setup(calls);
    Crossing got = calls.Crossed(tc.id, tc.contact, tc.age);
    EXPECT_EQ(got.IncomingWins, tc.want.IncomingWins) << tc.name;
    EXPECT_EQ(got.Crossed, tc.want.Crossed) << tc.name;
  }
}

// Both sides called each other at once and both offers went out: each side
// applies the same rule to the other's offer, and exactly one call survives.
TEST(Calls, CrossedOffersLeaveExactlyOneCall) {
  // The IDs are those Outgoing made, so repeated rounds can meet either order.
  for (int round = 0; round < 20; ++round) {
    Calls alice, bob;
    ASSERT_TRUE(alice.Outgoing("bob", "audio", UnixMillis(kT0)));
    ASSERT_TRUE(bob.Outgoing("alice", "audio", UnixMillis(kT0)));
    alice.Cur->OfferSent(UnixMillis(kT0 + 1));
    bob.Cur->OfferSent(UnixMillis(kT0 + 1));
    Crossing at_alice = alice.Crossed(bob.Cur->ID, "bob", 300ms);
    Crossing at_bob = bob.Crossed(alice.Cur->ID, "alice", 300ms);
    ASSERT_TRUE(at_alice.Crossed && at_bob.Crossed);
    // Equal answers would split the two sides: with both true each would drop its own call for the
    // other's, with both false each would keep its own.
    EXPECT_NE(at_alice.IncomingWins, at_bob.IncomingWins);
  }
}

}  // namespace
}  // namespace zelvo::core
