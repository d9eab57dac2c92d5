// A call between two real engines exchanging their signals through the
// relay on loopback, each with its own hub.
#include <gtest/gtest.h>

#include "callhub/engine_adapter.h"
#include "engine/pair_world.h"
#include "support/hub_world.h"
#include "support/page_records.h"

namespace zelvo::callhub {
namespace {

using engine::EngineInternals;
using engine::testing::kAliceAtBob;
using engine::testing::kBobAtAlice;
using engine::testing::Running;
using engine::testing::WaitUntil;
using testing::EventsIn;
using testing::Read;
using testing::RecordingUI;
using testing::StateIn;

// Holds what both sides of a call need on top of the pair of engines: a hub per engine and helpers
// that read what each one did.
class EngineCallTest : public engine::testing::PairWorld {
 protected:
  // One side: the engine's hub on the world's clock, with real timers and
  // tasks, installed as the engine's call callback.
  struct Side {
    // The hub is built from adapter and ui, so those two are declared before it and outlive it.
    // OnCall captures this, so a Side must stay where it is for as long as its engine can deliver
    // signals.
    Side(engine::Engine& e, const Clock& clock)
        : adapter(e), hub(adapter, ui, [] { return std::string("en"); }, HubOptions{.clock = &clock}) {
      e.OnCall = [this](const engine::Contact& c, const core::CallSig& s) { hub.OnCallSig(PeerOf(c), s); };
    }
    // Hands the request straight to the hub without a socket, and returns only the body, which is
    // where these routes report success or failure.
    std::string Serve(const std::string& target, const std::string& body = "") {
      Request req;
      req.target = target;
      req.body = body;
      Response resp;
      hub.ServeHTTP(resp, req);
      return resp.body;
    }
    // Takes the UI's lock because the hub's tasks may be recording calls at the same moment. The
    // tests wait until the result is above zero before using it as a page number.
    int64_t Page() {
      std::lock_guard lock(ui.mu_);
      return testing::OpenedPage(ui.calls);
    }
    // Matches by prefix, since a recorded call carries its arguments after the name.
    bool Saw(const std::string& prefix) {
      std::lock_guard lock(ui.mu_);
      for (const std::string& c : ui.calls) {
        if (c.starts_with(prefix)) return true;
      }
      return false;
    }
    EngineHub adapter;
    RecordingUI ui;
    Hub hub;
  };

  static int CallLines(engine::Engine& e, const std::string& chat) {
    int n = 0;
    for (const core::Msg& m : EngineInternals::Messages(e, chat)) n += m.Call ? 1 : 0;
    return n;
  }
};

TEST_F(EngineCallTest, AnsweredCallSharesKeysAndLeavesOneLineEachSide) {
  // The sides come before the Running objects, so OnCall is set before either of those exists, and
  // at the end both are destroyed before the hubs that OnCall points into.
  Side a(*alice_, clock_);
  Side b(*bob_, clock_);
  Running ra(*alice_);
  Running rb(*bob_);

  a.hub.CallStart(kBobAtAlice, "audio");
  ASSERT_TRUE(WaitUntil([&] { return a.Page() > 0; }));
  // Requests carry the number of the page they come from, so it can be built only once the hub has
  // opened one.
  const std::string pa = "p=" + std::to_string(a.Page());
  ASSERT_EQ(a.Serve("/api/sdp?" + pa, R"({"sdp":"offer sdp"})"), R"({"ok":true})");

  ASSERT_TRUE(WaitUntil([&] { return b.Saw("incoming "); }));
  b.hub.Accept();
  ASSERT_TRUE(WaitUntil([&] { return b.Page() > 0; }));
  const std::string pb = "p=" + std::to_string(b.Page());
  // The callee finds the offer and its keys in the state reply, while the caller gets its keys
  // later, with the answer event.
  const StateIn callee = Read<StateIn>(b.Serve("/api/state?" + pb));
  EXPECT_EQ(callee.role, "callee");
  EXPECT_EQ(callee.offer, "offer sdp");
  ASSERT_TRUE(callee.keys.has_value());
  ASSERT_EQ(b.Serve("/api/sdp?" + pb, R"({"sdp":"answer sdp"})"), R"({"ok":true})");

  // Bob's "ring" and his answer travel on tasks of their own, so either may
  // come first.
  std::vector<std::string> ops;
  std::optional<testing::EvIn> answer;
  // Each poll asks for events after the last sequence number seen, so none is read twice. The loop
  // ends with the answer, and checks the limit of four events between polls, so a run without an
  // answer cannot collect events forever.
  for (int64_t after = 0; !answer && ops.size() < 4;) {
    for (testing::EvIn& ev : Read<EventsIn>(a.Serve("/api/events?after=" + std::to_string(after) + "&" + pa)).events) {
      after = ev.seq;
      ops.push_back(ev.op);
      if (ev.op == "answer") answer = std::move(ev);
    }
  }
  EXPECT_TRUE(ops == std::vector<std::string>{"answer"} || ops == (std::vector<std::string>{"ring", "answer"}))
      << ops.size();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->sdp, "answer sdp");
  ASSERT_TRUE(answer->keys.has_value());
  const testing::KeysIn& caller = *answer->keys;
  EXPECT_EQ(caller.send.size(), 32u);
  EXPECT_EQ(caller.recv.size(), 32u);
  // The keys must mirror each other: what one side sends with, the other receives with. The check
  // below that the caller's two keys differ rules out one key shared by both directions.
  EXPECT_EQ(caller.send, callee.keys->recv);
  EXPECT_EQ(caller.recv, callee.keys->send);
  EXPECT_NE(caller.send, caller.recv);

  // The hubs run on this clock, so 5,000 ms here become the duration of 5 seconds checked at the
  // end, however long the test really takes.
  clock_.Advance(5'000);
  EXPECT_EQ(a.Serve("/api/end?" + pa, "{}"), "{}");
  // The end of the call has to travel to Bob, and the chat lines and call entries are waited for
  // separately, since none of them need be there when Alice's request returns.
  ASSERT_TRUE(WaitUntil([&] { return !b.hub.InOneToOne(); }));
  ASSERT_TRUE(WaitUntil([&] { return CallLines(*alice_, kBobAtAlice) == 1 && CallLines(*bob_, kAliceAtBob) == 1; }));
  ASSERT_TRUE(WaitUntil([&] {
    return EngineInternals::CallEntries(*alice_).size() == 1 && EngineInternals::CallEntries(*bob_).size() == 1;
  }));
  const engine::CallEntry out = EngineInternals::CallEntries(*alice_)[0];
  const engine::CallEntry in = EngineInternals::CallEntries(*bob_)[0];
  EXPECT_TRUE(out.Out);
  EXPECT_FALSE(in.Out);
  EXPECT_EQ(out.Res, "answered");
  EXPECT_EQ(in.Res, "answered");
  // Both sides file the call under the same ID, with only the direction differing.
  EXPECT_EQ(out.ID, in.ID);
  EXPECT_EQ(out.Dur, 5);
}

}  // namespace
}  // namespace zelvo::callhub
