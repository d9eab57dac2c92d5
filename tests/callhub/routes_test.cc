// The one-to-one call page's routes as a page meets them.
#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "i18n/render.h"
#include "store/turn_creds.h"
#include "support/hub_world.h"
#include "support/page_records.h"

namespace zelvo::callhub {
namespace {

using testing::EventsIn;
using testing::FarSide;
using testing::HubWorld;
using testing::KeyBytes;
using testing::Read;
using testing::StateIn;

// Adds polls that run on a thread of their own, so that a test can move the clock, send a signal
// or cancel while the request is waiting.
class RoutesTest : public HubWorld {
 protected:
  // Runs a poll on a task of its own and waits until it waits in the hub.
  struct Poll {
    std::stop_source cancel;
    Response resp;
    // Must be joined before the Poll is destroyed, since destroying a joinable std::thread ends
    // the program. The response may be read only after the join, because this thread writes it.
    std::thread task;
  };
  // Returns once the hub's count of waiting polls has changed. The target must be one that really
  // waits: a poll answered at once could come and go unseen, and the loop would not end.
  std::unique_ptr<Poll> StartPoll(const std::string& target) {
    auto poll = std::make_unique<Poll>();
    // The thread gets the plain pointer because the unique_ptr is handed to the caller. The object
    // itself stays where it is.
    Poll* p = poll.get();
    // Read before the thread starts. Read later, it might already include the new poll, and the
    // loop would wait for a change that has happened.
    const int64_t before = HubInternals::Polls(*hub_);
    p->task = std::thread([this, p, target] {
      Request req;
      req.target = target;
      req.cancel = p->cancel.get_token();
      hub_->ServeHTTP(p->resp, req);
    });
    while (HubInternals::Polls(*hub_) == before) std::this_thread::yield();
    return poll;
  }
};

// Every route has its own form of refusal, and the table holds the exact bodies.
TEST_F(RoutesTest, AStalePageCanNeitherReadNorChangeTheCall) {
  Answered(kBob);
  const std::string stale = "p=" + std::to_string(page_ + 1000);
  // The true ID of the running call goes into the end and waiting rows, so only the page number
  // can be the reason for their refusal.
  const std::string id = HubInternals::CurID(*hub_);
  struct Case {
    std::string path, body, answer;
  } cases[] = {
      {"/api/state", "", "{\"ended\":true,\"stale\":true}\n"},
      {"/api/sdp", R"({"sdp":"x"})", "{\"error\":\"stale\"}\n"},
      {"/api/events", "", R"({"stale":true})"},
      {"/api/connected", "", "{}"},
      {"/api/end", R"({"reason":"x","id":")" + id + "\"}", "{}"},
      {"/api/waiting", R"({"act":"decline","id":")" + id + "\"}", R"({"error":"gone"})"},
      {"/api/state?x=1&p=x", "", "{\"ended\":true,\"stale\":true}\n"},
  };
  for (const Case& c : cases) {
    // A row that brings its own query keeps it. There the number is "x", which is not a number at
    // all and must count as stale too.
    const std::string target = c.path + (c.path.find('?') == std::string::npos ? "?" + stale : "");
    Response r = Get(target, c.body);
    // The refusal is told in the body; the status stays 200.
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.answer) << c.path;
  }
  // Checked after all the rows: none of them ended the call or sent a signal to the other side.
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
  EXPECT_TRUE(engine_.TakeSent().empty());
  // The current page, and a request without a number, still pass.
  EXPECT_EQ(Read<StateIn>(Get("/api/state?" + P2()).body).id, id);
  EXPECT_EQ(Read<StateIn>(Get("/api/state").body).id, id);
}

// The route answers "{}" whether or not it ended anything, so the phase and the sent signals are
// what tell the cases apart.
TEST_F(RoutesTest, EndOnlyEndsTheCallItNames) {
  const core::CallSig first = Answered(kBob);
  EXPECT_EQ(Get("/api/end?" + P2(), R"({"reason":"user","id":")" + first.ID + "\"}").body, "{}");
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallEnded);
  Answered(kCarol);
  // The first call's ID arrives while the second call runs, as a late request would bring it.
  EXPECT_EQ(Get("/api/end?" + P2(), R"({"reason":"user","id":")" + first.ID + "\"}").body, "{}");
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
  EXPECT_TRUE(engine_.TakeSent().empty());
  // Without an ID the request means whatever call is current.
  EXPECT_EQ(Get("/api/end?" + P2(), R"({"reason":"user"})").body, "{}");
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallEnded);
  EXPECT_EQ(engine_.TakeSent().size(), 1u);
  // The page number is still the current one, so the answers speak of a call that is over and not
  // of a stale page.
  EXPECT_EQ(Get("/api/sdp?" + P2(), R"({"sdp":"late"})").body, R"({"error":"gone"})");
  EXPECT_EQ(Get("/api/state?" + P2()).body, "{\"ended\":true}\n");
}

TEST_F(RoutesTest, AnIdlePollEndsAfterItsLimitAndACancelledOneWithoutABody) {
  Answered(kBob);
  // The call has far fewer than 100 events, so a poll for later ones finds nothing and waits.
  const std::string after = "/api/events?after=100&" + P2();
  auto idle = StartPoll(after);
  // The limit is 25 seconds: at 24,999 ms the poll still waits, and one more millisecond ends it.
  sched_.Advance(std::chrono::milliseconds(24'999));
  EXPECT_EQ(HubInternals::Polls(*hub_), 1);
  sched_.Advance(std::chrono::milliseconds(1));
  idle->task.join();
  EXPECT_EQ(idle->resp.body, R"({"events":[]})");

  auto withdrawn = StartPoll(after);
  withdrawn->cancel.request_stop();
  withdrawn->task.join();
  // A cancelled poll writes nothing at all, unlike the idle one, which answers with an empty list.
  EXPECT_FALSE(withdrawn->resp.written);
  EXPECT_EQ(withdrawn->resp.body, "");
  EXPECT_EQ(HubInternals::Polls(*hub_), 0);
  // Neither way of ending may leave the poll's timer behind in the scheduler.
  EXPECT_EQ(sched_.Pending(), 0u);
}

// The media keys leave with one poll only; a poll its page withdrew
// must leave them for the next one, or the page never gets them.
TEST_F(RoutesTest, AWithdrawnPollTakesNoEventsAndTheKeysWaitForTheNext) {
  const core::CallSig offer = Outgoing(kBob);
  Sig(kBob, FarSide::Answer(offer, 0));
  const std::string events = "/api/events?after=0&" + P2();
  // The answer event is already there, so only the withdrawal keeps this poll from taking it.
  const Response withdrawn = Withdrawn(events);
  EXPECT_FALSE(withdrawn.written);
  EXPECT_EQ(withdrawn.body, "");
  EXPECT_EQ(HubInternals::Polls(*hub_), 0);
  const EventsIn first = Read<EventsIn>(Get(events).body);
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0].op, "answer");
  EXPECT_TRUE(first.events[0].keys.has_value());
  // Asking from 0 again repeats the event, but its keys went with the poll before.
  const EventsIn second = Read<EventsIn>(Get(events).body);
  ASSERT_EQ(second.events.size(), 1u);
  EXPECT_FALSE(second.events[0].keys.has_value());
}

TEST_F(RoutesTest, AWaitingPollWakesOnAnEvent) {
  const core::CallSig offer = Outgoing(kBob);
  // The poll is known to be waiting before the ring arrives, and the clock does not move, so only
  // the event can end it.
  auto poll = StartPoll("/api/events?after=0&" + P2());
  hub_->OnCallSig(P(kBob), FarSide::Sig(offer.ID, "ring", 0));
  poll->task.join();
  EXPECT_EQ(poll->resp.body, "{\"events\":[{\"seq\":1,\"op\":\"ring\"}]}\n");
}

TEST_F(RoutesTest, MediaKeysLeaveOnceForEachSide) {
  // The callee: the first state answer carries them, the second none.
  Answered(kBob);
  const StateIn first = Read<StateIn>(Get("/api/state?" + P2()).body);
  ASSERT_TRUE(first.keys.has_value());
  // The callee's keys carry the number 1; the caller's, further down, carry 0.
  EXPECT_EQ(first.keys->kid, 1);
  EXPECT_EQ(first.keys->send.size(), 32u);
  EXPECT_EQ(first.keys->recv.size(), 32u);
  EXPECT_EQ(first.role, "callee");
  EXPECT_EQ(first.offer, "v=0 offer");
  EXPECT_FALSE(Read<StateIn>(Get("/api/state?" + P2()).body).keys.has_value());
  Get("/api/end?" + P2(), "{}");

  // The caller: the first poll that carries the answer takes them; polls
  // from the start again get the answer without keys.
  const core::CallSig offer = Outgoing(kBob);
  // Before the other side has answered, the caller has no keys to hand out.
  EXPECT_FALSE(Read<StateIn>(Get("/api/state?" + P2()).body).keys.has_value());
  core::CallKeyPair far;
  Sig(kBob, FarSide::Answer(offer, 0, &far));
  for (int round = 0; round < 3; ++round) {
    const EventsIn got = Read<EventsIn>(Get("/api/events?after=0&" + P2()).body);
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0].op, "answer");
    EXPECT_EQ(got.events[0].sdp, "v=0 answer");
    if (round == 0) {
      ASSERT_TRUE(got.events[0].keys.has_value());
      EXPECT_EQ(got.events[0].keys->kid, 0);
      // The two sides mirror each other: what this side sends with is what the far side receives
      // with, and the reverse below.
      EXPECT_EQ(KeyBytes(got.events[0].keys->send), Bytes(far.Recv.begin(), far.Recv.end()));
      EXPECT_EQ(KeyBytes(got.events[0].keys->recv), Bytes(far.Send.begin(), far.Send.end()));
    } else {
      EXPECT_FALSE(got.events[0].keys.has_value()) << round;
    }
  }
}

// Covers both ways a call can end, by the page's own request and by the far side's hangup, with
// keys that nobody fetched.
TEST_F(RoutesTest, AnEndedCallLeavesNoKeysBehind) {
  Answered(kBob);  // the callee's keys, never fetched
  EXPECT_EQ(HubInternals::HeldKeys(*hub_), 1);
  Get("/api/end?" + P2(), "{}");
  EXPECT_EQ(HubInternals::HeldKeys(*hub_), 0);
  const core::CallSig offer = Outgoing(kBob);
  Sig(kBob, FarSide::Answer(offer, 0));  // the caller's, never polled
  EXPECT_EQ(HubInternals::HeldKeys(*hub_), 1);
  Sig(kBob, FarSide::Sig(offer.ID, "hangup", 0));
  EXPECT_EQ(HubInternals::HeldKeys(*hub_), 0);
#ifdef ZELVO_COUNT_SECRETS
  // Taken before the second hub exists, so the comparison after the block shows whether that hub
  // gave back every secret it made.
  const long live = LiveSecrets();
  {
    testing::RecordingUI ui;
    Hub h(engine_, ui, [] { return std::string("en"); }, HubOptions{.clock = &clock_, .scheduler = &sched_,
                                                                      .spawner = &jobs_});
    h.OnCallSig(P(kDan), FarSide::Offer());
    EXPECT_GT(LiveSecrets(), live);
    // The job queue outlives this hub, so the work queued for it is run while it still exists.
    jobs_.RunAll();
  }
  EXPECT_EQ(LiveSecrets(), live);
#endif
}

TEST_F(RoutesTest, BodiesOverTheirCapsAreRefused) {
  const core::CallSig offer = Outgoing(kBob);
  (void)offer;
  // The empty frame is 10 bytes, so 65,526 letters make a body of exactly 65,536, the largest one
  // taken. The second request is one byte longer.
  const std::string pad(64 * 1024 - std::string(R"({"sdp":""})").size(), 'a');
  EXPECT_EQ(Get("/api/sdp?" + P2(), R"({"sdp":")" + pad + "\"}").body, R"({"ok":true})");
  EXPECT_EQ(engine_.TakeSent().size(), 1u);
  EXPECT_EQ(Get("/api/sdp?" + P2(), R"({"sdp":")" + pad + "a\"}").body, R"({"error":"tooBig"})");
  // A refused body must not reach the other side either.
  EXPECT_TRUE(engine_.TakeSent().empty());

  std::vector<std::string> lines;
  SetLogSink([&lines](std::string_view l) { lines.emplace_back(l); });
  // The same sum with an 8-byte frame: 16,376 letters fill the 16 KiB allowed for a log entry.
  const std::string log_pad(16 * 1024 - std::string(R"({"m":""})").size(), 'b');
  Get("/api/log", R"({"m":")" + log_pad + "\"}");
  Get("/api/log", R"({"m":")" + log_pad + "b\"}");
  // Logged in compact form, without the spaces and with the keys in the order they came.
  Get("/api/log", R"({ "z" : 1, "a" : [true] })");
  Get("/api/log", "not json");
  // Put back before the checks, because the sink refers to a local vector that goes away with the
  // test.
  SetLogSink(LogToStderr);
  // Of four requests two are logged. The one over the cap and the one that is not JSON are
  // dropped.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), std::string("zelvo: звонок ").size() + 16 * 1024);
  EXPECT_EQ(lines[1], "zelvo: звонок {\"z\":1,\"a\":[true]}");

  const std::string id = HubInternals::CurID(*hub_);
  std::string end = R"({"id":")" + id + R"(","reason":")";
  // The -2 leaves room for the closing quote and brace, and the +1 takes the body one byte over
  // the cap, to 4097.
  end += std::string(4 * 1024 - end.size() - 2 + 1, 'c') + "\"}";
  ASSERT_EQ(end.size(), 4u * 1024 + 1);
  EXPECT_EQ(Get("/api/end?" + P2(), end).body, "{}");
  // The route answered "{}" all the same, so the unchanged phase is the only sign that the body
  // was refused.
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallOutgoing);
  // Removes the last letter before the closing quote and brace. That leaves valid JSON of exactly
  // 4096 bytes, which does end the call.
  end.erase(end.size() - 3, 1);
  EXPECT_EQ(Get("/api/end?" + P2(), end).body, "{}");
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallEnded);
}

// A value that is not plain digits counts as 0 and brings every event. "1e3" shows it: read as 1
// it would leave 13 events, read as 1000 none.
TEST_F(RoutesTest, EventNumbersAreReadAsThePagesWriteThem) {
  const core::CallSig offer = Outgoing(kBob);
  // The repeated rings are not merged: they become events 1 to 14. After "00012", which is read as
  // 12, events 13 and 14 are left.
  for (int i = 0; i < 14; ++i) hub_->OnCallSig(P(kBob), FarSide::Sig(offer.ID, "ring", 0));
  struct Case {
    std::string after;
    size_t events;
  } cases[] = {{"", 14}, {"-1", 14}, {"1e3", 14}, {"00012", 2}, {"12abc", 14}, {"14", 0}};
  for (const Case& c : cases) {
    if (c.events == 0) continue;  // would wait: covered by the idle poll
    const EventsIn got = Read<EventsIn>(Get("/api/events?after=" + c.after + "&" + P2()).body);
    EXPECT_EQ(got.events.size(), c.events) << c.after;
    EXPECT_EQ(got.events.back().seq, 14) << c.after;
  }
  EXPECT_EQ(Get("/api/events?after=1&p=x").body, R"({"stale":true})");
}

TEST_F(RoutesTest, CredentialsOverTheirBoundLeaveTheCallWithoutTurn) {
  // The browser refuses a peer connection whose TURN user name is over 509
  // bytes; the credential is held to the same bound.
  std::string cyrillic512;
  // The letter takes two bytes in UTF-8, so 256 of them make 512 bytes. A check that counted
  // letters would let this name pass.
  for (int i = 0; i < 256; ++i) cyrillic512 += "ж";
  const std::string most(509, 'u');
  const std::string over(510, 'u');
  struct Case {
    const char* name;
    std::string user, credential;
    bool kept;
  } cases[] = {
      {"a user name of 510 bytes", over, "c", false},
      {"a credential of 510 bytes", "u", over, false},
      {"a user name of 256 two-byte letters", cyrillic512, "c", false},
      // Last: a refused answer leaves a call the credentials of the call
      // before it.
      {"both of 509 bytes", most, most, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.turn = store::TurnCreds{{"turn:a"}, c.user, c.credential, 60};
    Outgoing(kBob, "video");
    const StateIn s = Read<StateIn>(Get("/api/state?" + P2()).body);
    EXPECT_EQ(s.role, "caller");
    // Credentials over the bound are left out as a whole, and the call itself still goes ahead.
    EXPECT_EQ(s.turn.has_value(), c.kept);
    if (s.turn) EXPECT_EQ(s.turn->Username, c.user);
    // The call must be over before the next row can place its own.
    Get("/api/end?" + P2(), "{}");
  }
}

TEST_F(RoutesTest, TheStateRecordDescribesThePeerAndTheRoute) {
  store::TurnCreds turn;
  // The hub tidies as the relay client does: any case of the scheme, no
  // address with more after it, no transport the browser refuses.
  turn.URLs = {"stun:s", "turn:a", "http://x", "TURNS:b", "turn:c\r\nX-Injected: 1", "turn:d?transport=foo"};
  // With turn:a and turns:b kept from the list above, n0 to n5 make eight addresses. The expected
  // list stops there, and n6 to n9 are cut off.
  for (int i = 0; i < 10; ++i) turn.URLs.push_back("turn:n" + std::to_string(i));
  turn.Username = "u";
  turn.Credential = "c";
  // A negative lifetime must reach the page as 0.
  turn.TTL = -5;
  engine_.turn = turn;
  hub_->SetThemeFunc([] { return std::string("dark"); });
  // A direct route needs all three: the peer allows it, its trust is exactly 1, and the engine is
  // not set to relay only. Trust 2 does not qualify either.
  struct Case {
    bool allows;
    int64_t trust;
    bool relay_only;
    bool direct;
  } cases[] = {{true, 1, false, true}, {false, 1, false, false}, {true, 0, false, false},
               {true, 2, false, false}, {true, 1, true, false}};
  for (const Case& c : cases) {
    // The peer and the relay setting are changed before the call is placed, so that the call
    // starts out with them.
    engine_.peers[kBob].Direct = c.allows;
    engine_.peers[kBob].Trust = c.trust;
    engine_.relay_only = c.relay_only;
    Outgoing(kBob, "video");
    const StateIn s = Read<StateIn>(Get("/api/state?" + P2()).body);
    EXPECT_EQ(s.direct, c.direct) << c.allows << c.trust << c.relay_only;
    EXPECT_EQ(s.role, "caller");
    EXPECT_EQ(s.kind, "video");
    EXPECT_EQ(s.trust, c.trust);
    EXPECT_EQ(s.code, "12345");
    EXPECT_EQ(s.lang, "en");
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.offer, "");
    // The exact count means that adding or removing a page text has to be followed here.
    EXPECT_EQ(s.texts.size(), 29u);
    EXPECT_EQ(s.texts.at("hangup"), i18n::Render("en", i18n::T("call.hangup")));
    ASSERT_TRUE(s.turn.has_value());
    EXPECT_EQ(s.turn->URLs, (std::vector<std::string>{"turn:a", "turns:b", "turn:n0", "turn:n1", "turn:n2",
                                                      "turn:n3", "turn:n4", "turn:n5"}));
    EXPECT_EQ(s.turn->TTL, 0);
    Get("/api/end?" + P2(), "{}");
  }
}

}  // namespace
}  // namespace zelvo::callhub
