// A linked device and its phone, both running against the relay server on
// loopback, while the relay alone says a mailbox is gone: the device's own
// (its reads) or the phone's (the device's copies to it). The host hears
// OnUnlinked once per cause, OnBoxBack once every mailbox said gone answers
// again, and the next episode starts its grace anew.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/link_world.h"
#include "store/live_relay.h"

namespace zelvo::engine {
namespace {

using testing::LinkWorld;
using testing::NewDevice;
using testing::RecordingHost;
using testing::Running;
using testing::WaitUntil;

class RelayWordLinkTest : public LinkWorld {
 protected:
  // A device linked whole, reopened from its records as the host runs it.
  std::unique_ptr<Engine> LinkedDesk() {
    NewDevice& d = StartDevice();
    const std::string address = d.Shown(1);
    if (!phone_->LinkScan(address) || !phone_->LinkAllow(true)) return nullptr;
    auto linked = d.Outcome();
    if (!linked) return nullptr;
    (*linked)->Close();
    auto reopened = Engine::OpenOn(d.disk, d.vault, relay_.Base(), clock_, Options());
    return reopened ? std::move(*reopened) : nullptr;
  }

  // The relay answers the device's copies for the phone's mailbox with
  // "gone" (single and batch puts), or stops doing so.
  void RefuseCopiesTo(const Bytes& phone_box) {
    relay_.faults().Force({.path = "/v1/box/put", .box = phone_box}, {.status = 404, .error = "Ящик не найден"});
    relay_.faults().ForceItemStatus(phone_box, 404);
  }

  static bool Has(Engine& e, const std::string& text) {
    for (const core::Msg& m : e.Messages(kSelfChat)) {
      if (m.Text == text) return true;
    }
    return false;
  }
};

// Two loops saying the relay's word again and again tell it once. The word
// stands until every mailbox said gone answers; then it is forgotten, and the
// next one is told again, only a whole grace after its own first report. The
// phone's own word after the relay's is told too.
TEST_F(RelayWordLinkTest, OnUnlinkedOncePerCauseAndAgainAfterTheMailboxesAnswered) {
  std::unique_ptr<Engine> desk = LinkedDesk();
  ASSERT_TRUE(desk);
  RecordingHost host;
  host.Attach(*desk);
  std::atomic<int> back{0};
  desk->OnBoxBack = [&] {
    EXPECT_FALSE(EngineInternals::LockHeldHere(*desk));
    ++back;
  };
  Bytes own, phone_box;
  core::DevID desk_id;
  EngineInternals::With(*desk, [&](core::Account& a, State&, Prefs&) {
    own = a.MyBox();
    phone_box = a.Own->Box;
    desk_id = a.DevID;
  });
  const int64_t grace = Options().box_gone_grace.count();
  Running phone_runs(*phone_);
  Running desk_runs(*desk);
  int copies = 0;
  // One more copy to the phone, tried at the relay.
  auto copy = [&] {
    const int64_t puts = relay_.Requests("/v1/box/putmany");
    const std::string text = "copy " + std::to_string(++copies);
    return desk->SendText(kSelfChat, text) && WaitUntil([&] { return relay_.Requests("/v1/box/putmany") > puts; });
  };
  // The phone's mailbox refuses the copies until the `n`th word is told:
  // not before a whole grace from the first refusal.
  auto episode = [&](int n) {
    RefuseCopiesTo(phone_box);
    const int64_t first = clock_.Now().count();
    ASSERT_TRUE(copy()) << "no copy was tried";
    int steps = 0;
    ASSERT_TRUE(AdvanceUntil([&] {
      if (host.Unlinked() >= n) return true;
      // Every ten seconds of the clock, one more copy is tried.
      if (++steps % 10 == 0) (void)desk->SendText(kSelfChat, "tick " + std::to_string(steps));
      return false;
    })) << "word " << n << " was not told";
    EXPECT_GE(clock_.Now().count() - first, grace) << "word " << n << " came before its grace";
    EXPECT_EQ(desk->UnlinkedBy(), UnlinkCause::kBoxGone);
  };
  // The phone's mailbox takes the copies again: the `n`th OnBoxBack.
  auto phoneAnswers = [&](int n) {
    relay_.faults().Clear();
    const std::string text = "taken " + std::to_string(n);
    ASSERT_TRUE(desk->SendText(kSelfChat, text));
    ASSERT_TRUE(WaitUntil([&] { return back.load() == n; })) << "no OnBoxBack once the phone's mailbox took a copy";
    ASSERT_TRUE(WaitUntil([&] { return Has(*phone_, text); }));
    EXPECT_EQ(desk->UnlinkedBy(), UnlinkCause::kNone);
  };

  // The relay says both mailboxes are gone: the device's reads and its
  // copies to the phone hear it, each many times past the grace.
  relay_.faults().ReportGone(own);
  ASSERT_NO_FATAL_FAILURE(episode(1));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(copy());
    clock_.Advance(grace);
  }
  // The own mailbox answers (a text of the phone is read) while the phone's
  // still refuses: the word stands, and the phone's refusals tell nothing new.
  relay_.faults().ReportGone(own, false);
  ASSERT_TRUE(phone_->SendText(kSelfChat, "own back"));
  ASSERT_TRUE(AdvanceUntil([&] { return Has(*desk, "own back"); })) << "the own mailbox was not read again";
  ASSERT_TRUE(copy());
  ASSERT_TRUE(copy());
  EXPECT_EQ(host.Unlinked(), 1) << "the relay's word repeated is told once";
  EXPECT_EQ(back.load(), 0) << "the phone's mailbox still refuses the copies";
  EXPECT_EQ(desk->UnlinkedBy(), UnlinkCause::kBoxGone);
  ASSERT_NO_FATAL_FAILURE(phoneAnswers(1));

  // The phone's mailbox alone, twice: each word a whole grace after its own
  // first refusal, each forgotten once a copy is taken.
  ASSERT_NO_FATAL_FAILURE(episode(2));
  ASSERT_NO_FATAL_FAILURE(phoneAnswers(2));
  ASSERT_NO_FATAL_FAILURE(episode(3));

  // The phone's own word after the relay's is told as well, and erases.
  ASSERT_TRUE(phone_->Unlink(desk_id));
  ASSERT_TRUE(host.WaitUnlinked(4, std::chrono::seconds(30))) << "the phone's word after the relay's was not told";
  EXPECT_EQ(desk->UnlinkedBy(), UnlinkCause::kPhone);
  EXPECT_TRUE(desk->Unlinked());
  ASSERT_TRUE(desk_runs.Stop());
  ASSERT_TRUE(phone_runs.Stop());
  EXPECT_EQ(host.Unlinked(), 4);
  EXPECT_EQ(back.load(), 2);
  desk->Close();
}

}  // namespace
}  // namespace zelvo::engine
