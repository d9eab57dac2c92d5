// Running and closing an engine against the relay server; TURN credentials
// and the own mailbox check.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/json.h"
#include "core/errors.h"
#include "engine/engine_world.h"

namespace zelvo::engine {
namespace {

using testing::EngineWorld;
using testing::Running;
using testing::WaitUntil;

void MakeLinked(Engine& e, bool unlinked) {
  EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
    a.Owner.emplace();
    a.Unlinked = unlinked;
  });
}

class RunTest : public EngineWorld {
 protected:
  // Long polls are held for a minute: only a cancelled one ends early.
  RunTest() : EngineWorld(std::chrono::seconds(60)) {}
};

TEST_F(RunTest, RunReturnsOnlyAfterItsLoops) {
  auto e = Open();
  Running run(*e);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::LoopsRunning(*e) == 3; }));
  ASSERT_TRUE(run.Stop());
  EXPECT_EQ(EngineInternals::LoopsRunning(*e), 0);
  // A returned Run may run again.
  Running again(*e);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::LoopsRunning(*e) == 3; }));
  ASSERT_TRUE(again.Stop());
  EXPECT_EQ(EngineInternals::LoopsRunning(*e), 0);
}

TEST_F(RunTest, CloseDuringALongPollReturnsAtOnce) {
  auto e = Open();
  Running run(*e);
  // The main device opens its mailbox, then the relay holds the poll.
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/box/get") >= 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  e->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(relay_.Requests("/v1/box/open"), 1);
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.Stop());
  // Cancelling cut the held poll short rather than waiting out its minute.
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10));
}

TEST_F(RunTest, UnlinkedLinkedDeviceTellsTheHostOnce) {
  auto e = Open();
  MakeLinked(*e, true);
  {
    Running run(*e);
    ASSERT_TRUE(host_.WaitUnlinked(1, std::chrono::seconds(10)));
    ASSERT_TRUE(run.Stop());
  }
  Running again(*e);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::LoopsRunning(*e) == 3; }));
  ASSERT_TRUE(again.Stop());
  EXPECT_EQ(host_.Unlinked(), 1);
  EXPECT_EQ(relay_.Requests("/v1/box/open"), 0);  // the phone owns the mailbox
}

// The relay alone says a linked device's mailbox is gone: told once the
// grace has passed, then read on at the grace's pace; the mailbox answering
// again is told and clears the cause, so that the next such word is told
// again.
class RelayWordTest : public EngineWorld {
 protected:
  // Short long polls: a word of the relay set meanwhile is heard soon.
  RelayWordTest() : EngineWorld(std::chrono::milliseconds(40)) {}

  // A linked device whose own mailbox is open on the relay, and that
  // mailbox's address.
  std::pair<std::unique_ptr<Engine>, Bytes> LinkedWithItsBox() {
    auto e = Open();
    MakeLinked(*e, false);
    Secret secret;
    Bytes box;
    EngineInternals::With(*e, [&](core::Account& a, State&, Prefs&) {
      secret = a.BoxSecret;
      box = a.MyBox();
    });
    EXPECT_TRUE(store::NewClient(relay_.Base(), relay_.TestMode()).BoxOpen({}, secret.view()));
    return {std::move(e), std::move(box)};
  }
};

TEST_F(RelayWordTest, LinkedDeviceReadsOnAfterTheRelaysWordAlone) {
  auto [e, box] = LinkedWithItsBox();
  std::atomic<int> back{0};
  e->OnBoxBack = [&] {
    EXPECT_FALSE(EngineInternals::LockHeldHere(*e));
    ++back;
  };
  const int64_t grace = Options().box_gone_grace.count();
  relay_.faults().ReportGone(box);
  Running run(*e);
  const int64_t from = clock_.Now().count();
  ASSERT_TRUE(AdvanceUntil([&] { return host_.Unlinked() == 1; }));
  EXPECT_GE(clock_.Now().count() - from, grace);
  EXPECT_EQ(e->UnlinkedBy(), UnlinkCause::kBoxGone);
  EXPECT_FALSE(e->Unlinked()) << "nothing stored";
  // Reads go on, about one per grace.
  const int64_t reads = relay_.Requests("/v1/box/get");
  const int64_t paced_from = clock_.Now().count();
  ASSERT_TRUE(AdvanceUntil([&] { return relay_.Requests("/v1/box/get") >= reads + 3; }));
  EXPECT_GE(clock_.Now().count() - paced_from, 2 * grace) << "not faster than the grace";
  EXPECT_EQ(host_.Unlinked(), 1) << "told once";

  relay_.faults().ReportGone(box, false);
  ASSERT_TRUE(AdvanceUntil([&] { return back.load() == 1; }));
  EXPECT_EQ(e->UnlinkedBy(), UnlinkCause::kNone);
  // The next word of the relay alone is told again.
  relay_.faults().ReportGone(box);
  ASSERT_TRUE(AdvanceUntil([&] { return host_.Unlinked() == 2; }));
  EXPECT_EQ(back.load(), 1);
  ASSERT_TRUE(run.Stop());
}

// The word told in one run of the engine stands into the next, which hears
// the mailbox answer and takes it back.
TEST_F(RelayWordTest, TheMailboxAnsweringInALaterRunTakesTheWordBack) {
  auto [e, box] = LinkedWithItsBox();
  std::atomic<int> back{0};
  e->OnBoxBack = [&] { ++back; };
  relay_.faults().ReportGone(box);
  {
    Running run(*e);
    ASSERT_TRUE(AdvanceUntil([&] { return host_.Unlinked() == 1; }));
    ASSERT_TRUE(run.Stop());
  }
  EXPECT_EQ(e->UnlinkedBy(), UnlinkCause::kBoxGone);
  relay_.faults().ReportGone(box, false);
  Running again(*e);
  ASSERT_TRUE(AdvanceUntil([&] { return back.load() == 1; })) << "the mailbox answered and the word stood";
  EXPECT_EQ(e->UnlinkedBy(), UnlinkCause::kNone);
  ASSERT_TRUE(again.Stop());
}

TEST_F(RunTest, OwnMailboxCheck) {
  auto e = Open();
  // Main device: opened on the relay once, then known.
  EXPECT_TRUE(EngineInternals::EnsureBox(*e));
  EXPECT_TRUE(EngineInternals::EnsureBox(*e));
  EXPECT_EQ(relay_.Requests("/v1/box/open"), 1);

  auto linked = Open();
  MakeLinked(*linked, false);
  EXPECT_TRUE(EngineInternals::EnsureBox(*linked));
  MakeLinked(*linked, true);
  EXPECT_FALSE(EngineInternals::EnsureBox(*linked));
  EXPECT_EQ(relay_.Requests("/v1/box/open"), 1);
}

TEST_F(RunTest, MailboxThatCannotBeOpenedIsTriedAgain) {
  auto e = Open();
  relay_.faults().Force({.path = "/v1/box/open", .times = 1}, {.status = 503});
  EXPECT_FALSE(EngineInternals::EnsureBox(*e));
  EXPECT_TRUE(EngineInternals::EnsureBox(*e));
  EXPECT_EQ(relay_.Requests("/v1/box/open"), 2);
}

// The ticker closes the mailboxes of the state's closing list when their
// time has come, and waits longer after each failure.
TEST_F(RunTest, DueMailboxesAreClosed) {
  auto e = Open();
  const store::testing::Box done = store::testing::NewBox();
  const store::testing::Box refused = store::testing::NewBox();
  const store::testing::Box later = store::testing::NewBox();
  for (const auto* box : {&done, &refused, &later}) relay_.OpenBox(*box);
  relay_.faults().Force({.path = "/v1/box/close", .box = refused.addr}, {.status = 500});
  const int64_t now = clock_.Now().count();
  EngineInternals::With(*e, [&](core::Account&, State& s, Prefs&) {
    s.Closing = {{Secret(done.secret), now, 0}, {Secret(refused.secret), now, 0}, {Secret(later.secret), now + 5'000, 0}};
  });
  auto closing = [&] {
    State copy;
    EngineInternals::With(*e, [&](core::Account&, State& s, Prefs&) { copy = s; });
    return copy.Closing;
  };
  Running run(*e);
  ASSERT_TRUE(WaitUntil([&] { return closing().size() == 2 && closing()[0].Wait == 1'000; }));
  EXPECT_FALSE(relay_.server().mailboxes().Exists(done.addr));
  EXPECT_TRUE(relay_.server().mailboxes().Exists(later.addr));
  auto left = closing();
  EXPECT_EQ(left[0].At, now + 1'000);
  EXPECT_EQ(left[1].At, now + 5'000);

  // The refused one is tried again only once its wait has passed; the wait
  // doubles up to a minute.
  const int64_t tries = relay_.Requests("/v1/box/close");
  clock_.Advance(1'000);
  ASSERT_TRUE(WaitUntil([&] { return closing()[0].Wait == 2'000; }));
  EXPECT_EQ(relay_.Requests("/v1/box/close"), tries + 1);
  EngineInternals::With(*e, [&](core::Account&, State& s, Prefs&) { s.Closing[0].Wait = 50'000; });
  clock_.Advance(2'000);
  ASSERT_TRUE(WaitUntil([&] { return closing()[0].Wait == 60'000; }));
  ASSERT_TRUE(run.Stop());
  // Written to the store after each attempt.
  State stored;
  ASSERT_TRUE(OpenStore()->Get("state", stored).value_or(false));
  EXPECT_EQ(stored.Closing.size(), 2u);
}

class TurnTest : public EngineWorld {};

TEST_F(TurnTest, CachedUntilTenMinutesBeforeExpiry) {
  auto e = Open();
  ASSERT_TRUE(EngineInternals::EnsureBox(*e));
  auto first = e->Turn({});
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->TTL, 3600);
  EXPECT_EQ(first->URLs, std::vector<std::string>{"turn:127.0.0.1:3478"});
  ASSERT_TRUE(e->Turn({}));
  EXPECT_EQ(relay_.Requests("/v1/turn"), 1);
  clock_.Advance((3600 - 600) * 1000 - 1);
  ASSERT_TRUE(e->Turn({}));
  EXPECT_EQ(relay_.Requests("/v1/turn"), 1);
  clock_.Advance(1);
  ASSERT_TRUE(e->Turn({}));
  EXPECT_EQ(relay_.Requests("/v1/turn"), 2);
}

TEST_F(TurnTest, RelayErrorsAreReturnedAndNotCached) {
  auto e = Open();
  // The mailbox is not open yet: the relay refuses.
  auto refused = e->Turn({});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(core::ErrBoxGone())) << refused.error().Message();
  ASSERT_TRUE(EngineInternals::EnsureBox(*e));
  ASSERT_TRUE(e->Turn({}));
  EXPECT_EQ(relay_.Requests("/v1/turn"), 2);
}

// A relay that hands out a user name no TURN service issues: the answer is
// refused, neither kept nor handed out again, and the next call asks anew.
TEST_F(TurnTest, AnOversizedAnswerIsRefusedAndNotKept) {
  auto e = Open();
  ASSERT_TRUE(EngineInternals::EnsureBox(*e));
  const store::TurnCreds lie{{"turn:127.0.0.1:3478"}, std::string(1 << 20, 'u'), "pass", 86'400};
  relay_.faults().Force({"/v1/turn", {}, 1}, {.status = 200, .body = json::Encode(lie)});
  auto refused = e->Turn({});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(core::ErrServerReply())) << refused.error().Message();
  auto honest = e->Turn({});
  ASSERT_TRUE(honest) << honest.error().Message();
  EXPECT_EQ(honest->Username.size(), 4u);
  EXPECT_EQ(relay_.Requests("/v1/turn"), 2);
}

class TurnWithoutTtlTest : public EngineWorld {
 protected:
  TurnWithoutTtlTest() : EngineWorld(std::chrono::milliseconds(300), 0) {}
};

TEST_F(TurnWithoutTtlTest, NothingCached) {
  auto e = Open();
  ASSERT_TRUE(EngineInternals::EnsureBox(*e));
  for (int i = 0; i < 2; ++i) {
    auto got = e->Turn({});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->TTL, 0);
  }
  EXPECT_EQ(relay_.Requests("/v1/turn"), 2);
}

}  // namespace
}  // namespace zelvo::engine
