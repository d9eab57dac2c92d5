// The duress wipe with a host on the relay: what each role closes and
// sends, the order of the host's steps, and a wipe interrupted after each
// step that the next start completes from the mark.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/errors.h"
#include "engine/lock_world.h"
#include "engine/own_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using store::testkit::FaultDisk;
using testing::kDuressPin;
using testing::kPin;

// What the web host keeps outside the wiped store: the mark; and the
// storage the wipe leaves for a new account.
struct Kept {
  // Empty when no wipe is pending. Kept outlives the hosts built on it, so a second TestHost on
  // the same Kept plays the next start of the program.
  std::optional<Bytes> mark;
  // Wipe puts a new disk here instead of clearing the old one.
  std::shared_ptr<FaultDisk> disk = std::make_shared<FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault vault;  // the key layer that wraps the mark
};

// A host whose process "ends" right after the step named `kill`: from then
// on every host call fails or does nothing and its disk refuses every
// write, as nothing more reaches storage.
class TestHost : public DuressHost, public BoxWaiter, public NoNewHost {
 public:
  // Holds a reference to kept, which must outlive the host.
  TestHost(Kept& kept, std::function<Result<std::unique_ptr<Engine>>(Kept&)> open)
      : kept_(kept), open_(std::move(open)) {}

  // The call is recorded before the check for a dead host, so steps also lists calls that were
  // refused. The bytes are copied, because the view does not own them.
  Status Mark(ByteView mark) override {
    step("mark");
    if (dead_) return Fail(Error::New("dead"));
    kept_.mark = ToBytes(mark);
    // The step itself still succeeds when the process "ends" here; the next call is the first to
    // fail.
    after("mark");
    return {};
  }
  std::optional<Bytes> Marked() override {
    step("marked");
    return kept_.mark;
  }
  // A kill after this step hands back a working engine, but its disk refuses writes from then on
  // and Unmark fails, so the mark stays.
  Result<std::unique_ptr<Engine>> Open() override {
    step("open");
    if (dead_) return Fail(Error::New("dead"));
    auto e = open_(kept_);
    after("open");
    return e;
  }
  Status Unmark() override {
    step("unmark");
    if (dead_) return Fail(Error::New("dead"));
    kept_.mark.reset();
    return {};
  }
  store::Vault& Vault() override { return kept_.vault; }
  // The new disk is in place before after() runs, so a kill at this step blocks writes to the new
  // disk and not to the discarded one.
  Status Wipe() override {
    step("wipe");
    if (dead_) return Fail(Error::New("dead"));
    if (wipeFails) return Fail(Error::New("wipe failed"));
    kept_.disk = std::make_shared<FaultDisk>(store::NewMemDisk());
    after("wipe");
    return {};
  }
  std::chrono::milliseconds BoxWait() override { return std::chrono::seconds(30); }
  // When true, the wipe ends without opening a new account.
  bool NoNew() override { return noNew; }

  std::vector<std::string> steps;
  // Left empty it matches no step, so the host lives through the whole wipe.
  std::string kill;  // the step after which the process ends
  bool wipeFails = false;
  bool noNew = false;

 private:
  void step(const std::string& name) { steps.push_back(name); }
  void after(const std::string& name) {
    if (name != kill) return;
    dead_ = true;
    kept_.disk->Inject({.op = DiskOp::kWrite});
  }

  Kept& kept_;
  std::function<Result<std::unique_ptr<Engine>>(Kept&)> open_;
  bool dead_ = false;
};

class DuressTest : public testing::OwnWorld, protected testing::TestPinSettings {
 protected:
  // The disk is looked up when the engine is opened, not when the host is made, so after a wipe
  // the engine gets the new disk. The lambda keeps a pointer to the fixture, which outlives the
  // hosts.
  TestHost Host(Kept& kept) {
    return TestHost(kept, [this](Kept& k) { return Engine::OpenOn(k.disk, newVault_, relay_.Base(), clock_, Options()); });
  }
  // A read of the mailbox: gone once it was closed.
  bool Closed(ByteView secret) {
    auto got = store::NewClient(relay_.Base(), relay_.TestMode()).Get({}, secret, 0, false);
    return !got && got.error().Is(core::ErrBoxGone());
  }
  // A failed read gives 0 as well, so only a count above 0 proves something about the mailbox.
  size_t Waiting(ByteView secret) {
    auto got = store::NewClient(relay_.Base(), relay_.TestMode()).Get({}, secret, 0, false);
    return got ? got->packets.size() : 0;
  }
  // Tests take this copy before the wipe, to ask the relay about the old mailbox afterwards.
  Secret BoxOf(Engine& e) {
    Secret s;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { s = a.BoxSecret; });
    return s;
  }

  store::testkit::MemVault newVault_;
};

TEST_F(DuressTest, DuressSettings) {
  // The code is malformed too, but without a PIN that is the error reported first.
  Status none = phone_->SetDuress(kPin, "12");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrLockNoPin()));
  ASSERT_TRUE(phone_->SetPIN("", kPin));
  struct Case {
    std::string pin, duress;
    const Error* err;
    // Failed attempts after the case. A wrong main PIN counts as one; a badly formed duress code,
    // or one equal to the PIN, does not.
    int64_t fails;
  } cases[] = {{kPin, "12345", &ErrLockPinForm(), 0},
               {kPin, kPin, &ErrLockPinOther(), 0},
               {"999999", kDuressPin, &ErrLockPin(), 1}};
  for (const Case& c : cases) {
    Status s = phone_->SetDuress(c.pin, c.duress);
    ASSERT_FALSE(s) << c.duress;
    EXPECT_TRUE(s.error().Is(*c.err)) << c.duress;
    EXPECT_EQ(phone_->LockCopy()->Fails, c.fails) << c.duress;
  }
  ASSERT_TRUE(phone_->ClearDuress(kPin));  // none set: still fine
  ASSERT_TRUE(phone_->SetDuress(kPin, kDuressPin));
  EXPECT_TRUE(phone_->LockState().Duress);
  // Typing the duress code where the main PIN is asked for raises the duress signal instead of a
  // wrong PIN error.
  Status as_main = phone_->SetDuress(kDuressPin, "2222222222");
  EXPECT_TRUE(as_main.error().SameAs(ErrDuress()));
  ASSERT_TRUE(phone_->ClearDuress(kPin));
  EXPECT_FALSE(phone_->LockState().Duress);
  EXPECT_TRUE(phone_->LockCopy()->DHash.empty());
}

TEST_F(DuressTest, LinkedDeviceSaysByeClosesItsBoxAndOpensNothing) {
  ASSERT_TRUE(EngineInternals::EnsureBox(*phone_));
  // Both mailboxes must exist on the relay: the phone's to receive the bye, the desktop's to be
  // closed.
  ASSERT_TRUE(EngineInternals::EnsureBox(*desk_));
  const Secret phone_box = BoxOf(*phone_);
  const Secret desk_box = BoxOf(*desk_);
  Kept kept;
  TestHost host = Host(kept);
  host.noNew = true;
  auto got = desk_->Duress(host);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, nullptr);
  // Without a new account the mark is written once and no engine is opened. The result is
  // therefore a success that holds a null engine.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"mark", "wipe", "unmark"}));
  EXPECT_FALSE(kept.mark.has_value());
  // The one envelope is the bye. The phone's own mailbox stays open, since a linked device closes
  // just its own.
  EXPECT_EQ(Waiting(phone_box.view()), 1u);
  EXPECT_TRUE(Closed(desk_box.view()));
  EXPECT_FALSE(Closed(phone_box.view()));
}

TEST_F(DuressTest, MainDeviceClosesEveryBoxAndReopensUnderItsName) {
  ASSERT_TRUE(phone_->SetName("Алиса"));
  ASSERT_TRUE(EngineInternals::EnsureBox(*phone_));
  ASSERT_TRUE(EngineInternals::EnsureBox(*desk_));
  const store::testing::Box job = store::testing::NewBox();
  relay_.OpenBox(job);
  EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) {
    // A close still pending from earlier. The wipe destroys the state that remembers it, so it has
    // to be carried out now.
    s.Closing.push_back(ClosingBox{Secret(ByteView(job.secret)), 0, 0});
  });
  const Secret phone_box = BoxOf(*phone_);
  const Secret desk_box = BoxOf(*desk_);
  const std::string old_id = phone_->Me().first;
  Kept kept;
  TestHost host = Host(kept);
  auto got = phone_->Duress(host);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_NE(*got, nullptr);
  // The first mark comes before the wipe, so an interruption cannot lose the intent. The mark is
  // written again once the storage is new and removed only after the account is open.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"mark", "wipe", "mark", "open", "unmark"}));
  EXPECT_EQ((*got)->Me().second, "Алиса");
  // The name carries over, but the account is a new one with another ID.
  EXPECT_NE((*got)->Me().first, old_id);
  EXPECT_FALSE(kept.mark.has_value());
  // The phone closes the desktop's mailbox as well as its own, and the pending one.
  for (const ByteView box : {phone_box.view(), desk_box.view(), ByteView(job.secret)}) EXPECT_TRUE(Closed(box));
  // The old engine is closed: no write reaches the store any more.
  EXPECT_FALSE(phone_->SetPreview(false));
}

// Mailboxes kept for a week after a rotation still receive: the wipe
// closes them as well as the current one.
TEST_F(DuressTest, RetiredMailboxesAreClosedToo) {
  const store::testing::Box retired = store::testing::NewBox();
  relay_.OpenBox(retired);
  EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
    // This time is in seconds, 7 * 86,400 ahead, unlike the milliseconds in State.
    a.Old.push_back(core::OldBox{Secret(ByteView(retired.secret)), clock_.NowSeconds().count() + 7 * 86'400});
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
  // Shows the mailbox was open before the wipe, so the check at the end proves that the wipe
  // closed it.
  ASSERT_FALSE(Closed(retired.secret));
  Kept kept;
  TestHost host = Host(kept);
  auto got = phone_->Duress(host);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_TRUE(Closed(retired.secret));
}

TEST_F(DuressTest, InterruptedAfterEachStepFinishesAtTheNextStart) {
  ASSERT_TRUE(phone_->SetName("Алиса"));
  for (const std::string kill : {"mark", "wipe", "open"}) {
    SCOPED_TRACE(kill);
    // A wipe closes the engine it runs on, so each round gets a new one on its own disk.
    auto fresh = Engine::OpenOn(std::make_shared<FaultDisk>(store::NewMemDisk()), vault_, relay_.Base(), clock_,
                                Options());
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE((*fresh)->SetName("Алиса"));
    Kept kept;
    {
      TestHost dying = Host(kept);
      dying.kill = kill;
      // The wipe must report a failure at whichever step the host died, and the mark must be left
      // for the next start.
      EXPECT_FALSE((*fresh)->Duress(dying).has_value());
      ASSERT_TRUE(kept.mark.has_value());
    }
    // The dying host left its disk refusing writes; the next start needs storage that works.
    kept.disk->Heal();
    TestHost next = Host(kept);
    auto done = Engine::FinishDuress(next);
    ASSERT_TRUE(done.has_value()) << done.error().Message();
    EXPECT_TRUE(done->found);
    ASSERT_NE(done->engine, nullptr);
    // This engine runs on another disk than the wiped one, so the name must have come through the
    // mark.
    EXPECT_EQ(done->engine->Me().second, "Алиса");
    EXPECT_FALSE(kept.mark.has_value());
  }
}

TEST_F(DuressTest, WipeErrorKeepsTheMark) {
  Kept kept;
  TestHost failing = Host(kept);
  failing.wipeFails = true;
  auto got = phone_->Duress(failing);
  ASSERT_FALSE(got.has_value());
  // The host's own error reaches the caller unchanged.
  EXPECT_EQ(got.error().Message(), "wipe failed");
  ASSERT_TRUE(kept.mark.has_value());
  TestHost next = Host(kept);
  auto done = Engine::FinishDuress(next);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->found);
  EXPECT_NE(done->engine, nullptr);
  EXPECT_EQ(next.steps.front(), "marked");
  // The next start does not assume that the storage was cleared: it reads the mark and wipes
  // first.
  EXPECT_EQ(next.steps[1], "wipe");
}

TEST_F(DuressTest, FinishWithoutOrWithAnUnreadableMark) {
  Kept kept;
  TestHost none = Host(kept);
  auto nothing = Engine::FinishDuress(none);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->found);
  // With no mark the start asks once and leaves the storage alone.
  EXPECT_EQ(none.steps, std::vector<std::string>{"marked"});

  // A mark that cannot be read still means a wipe was begun, so it is finished. Only the name is
  // lost, and the new account opens without one.
  kept.mark = Bytes{0};
  TestHost zero = Host(kept);
  auto done = Engine::FinishDuress(zero);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->found);
  ASSERT_NE(done->engine, nullptr);
  EXPECT_EQ(done->engine->Me().second, "");
  // Unlike a full wipe, no second mark is written between the wipe and the open.
  EXPECT_EQ(zero.steps, (std::vector<std::string>{"marked", "wipe", "open", "unmark"}));
}

TEST_F(DuressTest, EmptyBaseMakesNoRelayCall) {
  const Secret desk_box = BoxOf(*desk_);
  ASSERT_TRUE(EngineInternals::EnsureBox(*desk_));
  // Cleared after the mailbox was opened, so the check below would notice a close request that
  // went out anyway.
  EngineInternals::With(*desk_, [&](core::Account&, State& s, Prefs&) { s.Base.clear(); });
  Kept kept;
  TestHost host = Host(kept);
  host.noNew = true;
  ASSERT_TRUE(desk_->Duress(host).has_value());
  EXPECT_FALSE(Closed(desk_box.view()));
}

// The relay work of a wipe is bounded: with the relay holding every close,
// the wipe returns once the bound has passed and asks for no further close
// after the one in flight.
class DuressBoundTest : public DuressTest {
 protected:
  EngineOptions Options() const override {
    EngineOptions o = DuressTest::Options();
    // Far below the 2 s for which the relay holds a close in the test, so the bound passes while
    // the first request is still waiting.
    o.duress_wait = std::chrono::milliseconds(200);
    return o;
  }
};

TEST_F(DuressBoundTest, RelayWorkStopsAtTheBound) {
  ASSERT_TRUE(EngineInternals::EnsureBox(*phone_));
  ASSERT_TRUE(EngineInternals::EnsureBox(*desk_));
  const Secret phone_box = BoxOf(*phone_);
  const Secret desk_box = BoxOf(*desk_);
  // Taken as a baseline, so that closes made before the wipe do not count.
  const int64_t closes = relay_.Requests("/v1/box/close");
  relay_.faults().Delay({.path = "/v1/box/close"}, std::chrono::seconds(2));
  Kept kept;
  TestHost host = Host(kept);
  auto got = phone_->Duress(host);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_NE(*got, nullptr);
  // Several mailboxes are due for closing, but just one request goes out before the bound stops
  // the rest. The wipe still succeeds and opens the new account.
  EXPECT_EQ(relay_.Requests("/v1/box/close"), closes + 1);
  relay_.faults().Clear();
  // The desktop's mailbox was not the one in flight, so it is still open.
  EXPECT_FALSE(Closed(desk_box.view()));
}

}  // namespace
}  // namespace zelvo::engine
