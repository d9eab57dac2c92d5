// Passive mode (polls only when fetched) and the host's checks of the
// store, against the relay server.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/engine_world.h"
#include "store/live_relay.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::EngineWorld;
using testing::Running;
using testing::WaitUntil;

// The relay holds long polls far longer than any wait of these tests, so a
// poll that returns early was cut or did not wait.
class PassiveTest : public EngineWorld {
 protected:
  PassiveTest() : EngineWorld(std::chrono::seconds(60)) {}

  void SetUp() override {
    EngineOptions o = Options();
    o.passive_wait = std::chrono::hours(1);
    auto e = Engine::OpenOn(disk_, vault_, relay_.Base(), clock_, o);
    ASSERT_TRUE(e.has_value());
    e_ = std::move(*e);
    host_.Attach(*e_);
    EngineInternals::With(*e_, [&](core::Account& acc, State&, Prefs&) { box_ = acc.MyBox(); });
  }

  int64_t Polls() const { return relay_.Requests("/v1/box/get"); }
  // Something lands in the engine's mailbox (it cannot be opened: it is
  // taken and dropped, which moves the cursor).
  void Drop(uint8_t fill) {
    store::Client c = store::NewClient(relay_.Base(), relay_.TestMode());
    ASSERT_TRUE(c.Put({}, box_, store::testing::Envelope(fill)));
  }

  std::unique_ptr<Engine> e_;
  Bytes box_;
};

TEST_F(PassiveTest, PollsOnlyWhenFetched) {
  Running r(*e_);
  ASSERT_TRUE(WaitUntil([&] { return Polls() >= 1; }));
  // Switching on cuts the long poll; one poll without waiting follows.
  e_->SetPassive(true);
  ASSERT_TRUE(WaitUntil([&] { return Polls() >= 2; }, std::chrono::seconds(20)));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int64_t polls = Polls();
    const int64_t cursor = EngineInternals::Cursor(*e_);
    Drop(static_cast<uint8_t>(round + 1));
    e_->Fetch();
    ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Cursor(*e_) > cursor; }, std::chrono::seconds(20)));
    // One fetch, one poll: the loop waits for the next one.
    EXPECT_EQ(Polls(), polls + 1);
  }

  // Switching off wakes the loop, which long-polls again and takes what
  // comes without a fetch.
  e_->SetPassive(false);
  const int64_t cursor = EngineInternals::Cursor(*e_);
  Drop(9);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Cursor(*e_) > cursor; }, std::chrono::seconds(20)));
}

TEST_F(PassiveTest, SwitchingOnTwiceChangesNothing) {
  e_->SetPassive(true);
  Running r(*e_);
  // The switch left one wake-up: exactly one poll.
  ASSERT_TRUE(WaitUntil([&] { return Polls() >= 1; }));
  e_->SetPassive(true);  // already on: no wake-up
  const int64_t cursor = EngineInternals::Cursor(*e_);
  Drop(3);
  e_->Fetch();
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Cursor(*e_) > cursor; }, std::chrono::seconds(20)));
  EXPECT_EQ(Polls(), 2);
}

TEST_F(PassiveTest, WriteProbeAndBrokenReportTheStore) {
  EXPECT_TRUE(e_->Broken());
  EXPECT_TRUE(e_->WriteProbe());
  disk_->Inject({.op = DiskOp::kWrite, .names = {"probe"}});
  Status probe = e_->WriteProbe();
  ASSERT_FALSE(probe);
  EXPECT_EQ(disk_->Injected(), 1);
  // A probe that fails is not a broken engine.
  EXPECT_TRUE(e_->Broken());
  disk_->Heal();
  EXPECT_TRUE(e_->WriteProbe());
}

}  // namespace
}  // namespace zelvo::engine
