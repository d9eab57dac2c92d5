// What ends a link, on either side: the phone's no, a lapse of every code,
// silence, cancelling at each wait, strangers' packets in the link boxes,
// a second scan, another relay, an answer at the edge of the time allowed,
// a confirmation that cannot be installed or cannot be sent. Every wait is
// moved past on the test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "core/account/account.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "engine/errors.h"
#include "engine/link_world.h"
#include "store/live_relay.h"
#include "store/relay_errors.h"

namespace zelvo::engine {
namespace {

using testing::LinkWorld;
using testing::NewDevice;
using testing::Running;
using testing::WaitUntil;

class LinkFailTest : public LinkWorld {
 protected:
  std::vector<DeviceInfo> PhoneDevices() { return phone_->Devices(); }
  State PhoneState() {
    State copy;
    EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) { copy = s; });
    return copy;
  }
  // The link code behind a shown address.
  core::LinkCode CodeOf(const std::string& address) {
    Result<core::LinkCode> code = core::ParseLinkCode(address, clock_.Now(), Options().hosts);
    EXPECT_TRUE(code) << address;
    return code ? *code : core::LinkCode{};
  }
  bool BoxExists(const Secret& sec) { return relay_.server().mailboxes().Exists(core::BoxAddr(sec.view())); }
  void ExpectFails(NewDevice& d, const Error& want) {
    auto got = d.Outcome();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(want)) << got.error().Message();
  }
};

TEST_F(LinkFailTest, PhoneSaysNo) {
  NewDevice& d = StartDevice();
  const std::string address = d.Shown(1);
  ASSERT_TRUE(phone_->LinkScan(address));
  EXPECT_TRUE(phone_->LinkAllow(false)) << "no is an answer, not a failure";
  ExpectFails(d, ErrLinkRefused());
  EXPECT_EQ(PhoneDevices().size(), 1u);
  const core::LinkCode code = CodeOf(address);
  EXPECT_FALSE(BoxExists(code.CompBox()));
  EXPECT_FALSE(BoxExists(code.PhoneBox()));
  EXPECT_FALSE(BoxExists(code.KeyBox()));
  // Nothing pending any more.
  Status again = phone_->LinkAllow(true);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(core::ErrLink()));
}

TEST_F(LinkFailTest, FiveCodesLapseThenTheLinkExpires) {
  NewDevice& d = StartDevice();
  std::vector<core::LinkCode> codes;
  for (size_t i = 1; i <= 5; ++i) {
    codes.push_back(CodeOf(d.Shown(i)));
    clock_.Advance(150'000);
  }
  ExpectFails(d, core::ErrLinkExpired());
  EXPECT_EQ(d.ShownCount(), 5u);
  // Each code has its own key but the same mailboxes, closed at the end.
  std::set<Bytes> keys;
  for (const core::LinkCode& c : codes) {
    keys.insert(c.X);
    EXPECT_EQ(c.RV, codes[0].RV);
  }
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_FALSE(BoxExists(codes[0].CompBox()));
  EXPECT_FALSE(BoxExists(codes[0].KeyBox()));
}

TEST_F(LinkFailTest, JoinAtTheEndOfACodesGraceIsTaken) {
  NewDevice& d = StartDevice();
  const std::string first = d.Shown(1);
  clock_.Advance(149'000);
  Result<LinkAsk> ask = phone_->LinkScan(first);
  ASSERT_TRUE(ask) << ask.error().Message();
  ASSERT_TRUE(phone_->LinkAllow(true));
  auto desk = d.Outcome();
  ASSERT_TRUE(desk) << desk.error().Message();
  EXPECT_EQ(d.ShownCount(), 3u) << "no second code was shown";
}

TEST_F(LinkFailTest, SilenceAfterTheJoin) {
  NewDevice& d = StartDevice();
  ASSERT_TRUE(phone_->LinkScan(d.Shown(1)));
  ASSERT_EQ(d.Shown(2), "");
  clock_.Advance(179'000);
  EXPECT_EQ(d.done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  clock_.Advance(1'000);
  ExpectFails(d, ErrLinkGone());
}

// Silence after the phone allowed the link: the new device waits 600 s for
// the pack, then gives up. The pack's upload is held back long enough to
// shut the new device's mailbox to the phone before anything else comes.
TEST_F(LinkFailTest, SilenceAfterTheAllowance) {
  relay_.faults().Delay({.path = "/v1/file"}, std::chrono::seconds(1));
  NewDevice& d = StartDevice();
  const std::string address = d.Shown(1);
  ASSERT_TRUE(phone_->LinkScan(address));
  auto allow = std::async(std::launch::async, [&] { return phone_->LinkAllow(true); });
  ASSERT_EQ(d.Shown(2), "");  // joined
  ASSERT_EQ(d.Shown(3), "allowed");
  relay_.faults().Force({.path = "/v1/box/put", .box = core::BoxAddr(CodeOf(address).CompBox().view())},
                        {.status = 500});
  clock_.Advance(599'000);
  EXPECT_EQ(d.done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  clock_.Advance(1'000);
  ExpectFails(d, ErrLinkGone());
  // The phone's pack never reached the device: the link is taken back.
  EXPECT_FALSE(allow.get());
  EXPECT_EQ(PhoneDevices().size(), 1u);
}

TEST_F(LinkFailTest, CancelAtEveryWait) {
  struct Case {
    const char* name;
    int waits;  // how far the link gets before Cancel: 0 the join, 1 the answer
  } cases[] = {{"waiting for the join", 0}, {"waiting for the answer", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDevice& d = StartDevice();
    const std::string address = d.Shown(1);
    if (c.waits >= 1) {
      ASSERT_TRUE(phone_->LinkScan(address));
      ASSERT_EQ(d.Shown(2), "");
    }
    d.stop.request_stop();
    ExpectFails(d, store::ErrCancelled());
    const core::LinkCode code = CodeOf(address);
    EXPECT_FALSE(BoxExists(code.CompBox()));
    EXPECT_FALSE(BoxExists(code.KeyBox()));
    if (c.waits >= 1) {
      EXPECT_TRUE(phone_->LinkAllow(false));
    }
  }
}

TEST_F(LinkFailTest, StrangersPacketsBeforeTheJoinAreSkipped) {
  NewDevice& d = StartDevice();
  const std::string address = d.Shown(1);
  const core::LinkCode code = CodeOf(address);
  store::Client cl = store::NewClient(relay_.Base(), relay_.TestMode());
  ASSERT_TRUE(cl.Put({}, core::BoxAddr(code.CompBox().view()), Bytes(core::kLinkPacketSize, 0x5a)));
  ASSERT_TRUE(phone_->LinkScan(address));
  ASSERT_TRUE(phone_->LinkAllow(true));
  ASSERT_TRUE(d.Outcome());
}

TEST_F(LinkFailTest, GarbageAfterTheJoinFailsTheLink) {
  NewDevice& d = StartDevice();
  const std::string address = d.Shown(1);
  const core::LinkCode code = CodeOf(address);
  ASSERT_TRUE(phone_->LinkScan(address));
  ASSERT_EQ(d.Shown(2), "");
  store::Client cl = store::NewClient(relay_.Base(), relay_.TestMode());
  ASSERT_TRUE(cl.Put({}, core::BoxAddr(code.CompBox().view()), Bytes(core::kLinkPacketSize, 0x5a)));
  ExpectFails(d, core::ErrLink());
}

TEST_F(LinkFailTest, ScanRefusals) {
  // A code of another relay.
  core::LinkWait other = core::NewLinkWait("other.zelvo.test", clock_.Now());
  Result<LinkAsk> host = phone_->LinkScan(other.Code().Encode(Options().hosts));
  ASSERT_FALSE(host);
  EXPECT_TRUE(host.error().Is(ErrLinkHost())) << host.error().Message();
  // Text that is no code.
  Result<LinkAsk> junk = phone_->LinkScan("https://relay.zelvo.test/l#nothing");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().Is(core::ErrLinkCode())) << junk.error().Message();
  // A code whose key box stays empty.
  core::LinkWait silent = core::NewLinkWait("", clock_.Now());
  std::promise<Result<LinkAsk>> scanned;
  std::thread scan([&] { scanned.set_value(phone_->LinkScan(silent.Code().Encode(Options().hosts))); });
  auto result = scanned.get_future();
  // The key fetch gives up 20 s into the scan.
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) clock_.Advance(1'000);
  scan.join();
  Result<LinkAsk> gone = result.get();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrLinkGone())) << gone.error().Message();
  // A list that holds nine devices already: refused before the code is read.
  EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
    const UnixMillis now = clock_.Now();
    core::EnsureDevices(a, now);
    for (uint64_t id = 2; a.Own->Devs->Devs.size() < core::kMaxDevices; ++id) {
      core::Account dev = core::NewAccount();
      dev.DevID = core::DevID{id};
      dev.Owner = core::IDBundle(a);
      ASSERT_TRUE(core::LinkDevice(a, core::ThisDevice(dev, "Ноутбук", core::kKindDesktop, now), dev.BoxSecret, now));
    }
  });
  Result<LinkAsk> full = phone_->LinkScan(core::NewLinkWait("", clock_.Now()).Code().Encode(Options().hosts));
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().Is(core::ErrDevFull())) << full.error().Message();
}

TEST_F(LinkFailTest, SecondScanIsBusyThenReplacesTheFirst) {
  NewDevice& first = StartDevice();
  ASSERT_TRUE(phone_->LinkScan(first.Shown(1)));
  clock_.Advance(149'999);
  Result<LinkAsk> busy = phone_->LinkScan("any text: the pending question comes first");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(ErrLinkBusy()));
  clock_.Advance(1);
  NewDevice& second = StartDevice({}, "Второй");
  const std::string next = second.Shown(1);
  Result<LinkAsk> replaced = phone_->LinkScan(next);
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(replaced->Name, "Второй");
  ExpectFails(first, ErrLinkRefused());
  ASSERT_TRUE(phone_->LinkAllow(true));
  ASSERT_TRUE(second.Outcome());
}

TEST_F(LinkFailTest, AnswerAtTheEdgeOfTheQuestion) {
  struct Case {
    int64_t after_ms;
    bool linked;
  } cases[] = {{150'000, true}, {150'001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_ms);
    NewDevice& d = StartDevice();
    ASSERT_TRUE(phone_->LinkScan(d.Shown(1)));
    clock_.Advance(c.after_ms);
    Status allowed = phone_->LinkAllow(true);
    if (c.linked) {
      ASSERT_TRUE(allowed) << allowed.error().Message();
      ASSERT_TRUE(d.Outcome());
    } else {
      ASSERT_FALSE(allowed);
      EXPECT_TRUE(allowed.error().Is(core::ErrLinkExpired()));
      ExpectFails(d, ErrLinkRefused());
    }
  }
}

TEST_F(LinkFailTest, UnansweredQuestionLapsesOnTheTick) {
  NewDevice& d = StartDevice();
  ASSERT_TRUE(phone_->LinkScan(d.Shown(1)));
  {
    Running runs(*phone_);
    clock_.Advance(150'001);
    ExpectFails(d, ErrLinkRefused());
  }
  Status late = phone_->LinkAllow(true);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(core::ErrLinkExpired()));
  Status again = phone_->LinkAllow(true);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(core::ErrLink()));
}

TEST_F(LinkFailTest, CommitRefusedInstallsNothingAndRollsBack) {
  NewDevice& d = StartDevice([](store::Disk&) -> Result<LinkUndo> { return Fail(core::ErrLink()); });
  ASSERT_TRUE(phone_->LinkScan(d.Shown(1)));
  Status allowed = phone_->LinkAllow(true);
  ASSERT_FALSE(allowed);
  EXPECT_TRUE(allowed.error().Is(ErrLinkPc())) << allowed.error().Message();
  ExpectFails(d, core::ErrLink());
  // The phone lists only itself again and will close the device's mailbox.
  EXPECT_EQ(PhoneDevices().size(), 1u);
  const State s = PhoneState();
  EXPECT_EQ(s.Linking.v, 0u);
  ASSERT_EQ(s.Closing.size(), 1u);
  EXPECT_EQ(s.Closing[0].At, clock_.Now().count());
}

TEST_F(LinkFailTest, DoneIsRetriedUntilThePhoneHasIt) {
  std::atomic<int> undone = 0;
  NewDevice& d = StartDevice([&](store::Disk&) -> Result<LinkUndo> {
    return LinkUndo([&] { ++undone; });
  });
  const core::LinkCode code = CodeOf(d.Shown(1));
  ASSERT_TRUE(phone_->LinkScan(d.Shown(1)));
  // The put of the offer went through; the next two puts into box p fail.
  relay_.faults().Force({.path = "/v1/box/put", .box = core::BoxAddr(code.PhoneBox().view()), .times = 2},
                        {.status = 500});
  ASSERT_TRUE(phone_->LinkAllow(true));
  ASSERT_TRUE(d.Outcome());
  EXPECT_EQ(undone, 0);
}

TEST_F(LinkFailTest, DoneThatCannotBeSentTakesTheCommitBack) {
  std::atomic<int> undone = 0;
  std::atomic<bool> committed = false;
  NewDevice& d = StartDevice([&](store::Disk&) -> Result<LinkUndo> {
    committed = true;
    return LinkUndo([&] { ++undone; });
  });
  const core::LinkCode code = CodeOf(d.Shown(1));
  ASSERT_TRUE(phone_->LinkScan(d.Shown(1)));
  relay_.faults().Force({.path = "/v1/box/put", .box = core::BoxAddr(code.PhoneBox().view())}, {.status = 500});
  std::thread phone([&] {
    Status allowed = phone_->LinkAllow(true);
    EXPECT_FALSE(allowed);
    EXPECT_TRUE(allowed.error().Is(ErrLinkGone())) << allowed.error().Message();
  });
  auto result = std::async(std::launch::async, [&] { return d.Outcome(); });
  // Time runs once the records are committed and "done" keeps failing.
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (committed) clock_.Advance(10'000);
  }
  phone.join();
  auto got = result.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(PhoneDevices().size(), 1u);
}

}  // namespace
}  // namespace zelvo::engine
