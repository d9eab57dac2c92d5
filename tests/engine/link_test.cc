// Linking a new device to the phone through two engines and the relay
// server on loopback, over HTTP and HTTPS: the codes it shows, the phone's
// question and answer, the account the new device ends with, the link
// mailboxes closed afterwards; then unlinking it again.
#include <gtest/gtest.h>

#include "core/account/account.h"
#include "core/account/relay_host.h"
#include "core/errors.h"
#include "core/link/link_code.h"
#include "engine/errors.h"
#include "engine/link_world.h"
#include "store/live_relay.h"

namespace zelvo::engine {
namespace {

using testing::LinkWorld;
using testing::NewDevice;
using testing::Running;
using testing::WaitUntil;

// The link mailboxes of a shown address.
std::vector<Bytes> LinkBoxes(const std::string& address, UnixMillis now, const core::RelayHosts& hosts) {
  Result<core::LinkCode> code = core::ParseLinkCode(address, now, hosts);
  if (!code) return {};
  return {core::BoxAddr(code->CompBox().view()), core::BoxAddr(code->PhoneBox().view()),
          core::BoxAddr(code->KeyBox().view())};
}

class LinkPathTest : public LinkWorld, public ::testing::WithParamInterface<bool> {
 protected:
  LinkPathTest() : LinkWorld(GetParam() ? &store::testing::TestRoot() : nullptr) {}

  core::DevID DevIDOf(Engine& e) {
    core::DevID id;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { id = a.DevID; });
    return id;
  }
  Bytes BoxOf(Engine& e) {
    Bytes box;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { box = a.MyBox(); });
    return box;
  }
};

TEST_P(LinkPathTest, NewDeviceLinksThenIsUnlinked) {
  NewDevice& d = StartDevice();
  const std::string address = d.Shown(1);
  const std::string host = GetParam() ? relay_.Base().substr(8) : std::string(kDefaultHost);
  EXPECT_TRUE(address.starts_with("https://" + host + "/l#ZLL2:")) << address;

  Result<LinkAsk> ask = phone_->LinkScan(address);
  ASSERT_TRUE(ask) << ask.error().Message();
  EXPECT_EQ(*ask, (LinkAsk{"Рабочий ноутбук", 2}));
  ASSERT_TRUE(phone_->LinkAllow(true));
  auto linked = d.Outcome();
  ASSERT_TRUE(linked) << linked.error().Message();
  std::unique_ptr<Engine> desk = std::move(*linked);
  EXPECT_EQ(d.shown, (std::vector<std::string>{address, "", "allowed"}));
  EXPECT_EQ(Linked(), std::vector<std::string>{"Рабочий ноутбук"});

  // Both devices list the same two devices, each marking itself.
  EXPECT_TRUE(desk->Linked());
  EXPECT_FALSE(phone_->Linked());
  EXPECT_FALSE(desk->Unlinked());
  const core::DevID id = DevIDOf(*desk);
  EXPECT_NE(id.v, 0u);
  const std::vector<DeviceInfo> on_phone = phone_->Devices();
  const std::vector<DeviceInfo> on_desk = desk->Devices();
  ASSERT_EQ(on_phone.size(), 2u);
  ASSERT_EQ(on_desk.size(), 2u);
  EXPECT_TRUE(on_phone[0].This);
  EXPECT_EQ(on_phone[0].ID.v, 0u);
  EXPECT_EQ(on_phone[1].ID, id);
  EXPECT_EQ(on_phone[1].Name, "Рабочий ноутбук");
  EXPECT_EQ(on_phone[1].Kind, 2);
  EXPECT_EQ(on_phone[1].At, clock_.Now().count());
  EXPECT_FALSE(on_phone[1].This);
  EXPECT_TRUE(on_desk[1].This);
  EXPECT_EQ(on_desk[1].Seen, clock_.Now().count());
  EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) {
    EXPECT_EQ(s.Linking.v, 0u);
    EXPECT_EQ(s.LinkPre, 0);
  });

  // The link mailboxes are gone; the new device's own one is open.
  for (const Bytes& box : LinkBoxes(address, clock_.Now(), Options().hosts)) {
    EXPECT_FALSE(relay_.server().mailboxes().Exists(box));
  }
  const Bytes desk_box = BoxOf(*desk);
  EXPECT_TRUE(relay_.server().mailboxes().Exists(desk_box));

  // The stored account is the linked one.
  desk->Close();
  desk.reset();
  auto reopened = Engine::OpenOn(d.disk, d.vault, relay_.Base(), clock_, Options());
  ASSERT_TRUE(reopened);
  desk = std::move(*reopened);
  EXPECT_TRUE(desk->Linked());
  EXPECT_EQ(DevIDOf(*desk), id);
  testing::RecordingHost desk_host;
  desk_host.Attach(*desk);

  Running phone_runs(*phone_);
  Running desk_runs(*desk);
  // Notes to self reach the other device both ways.
  auto has = [](Engine& e, const std::string& text) {
    for (const core::Msg& m : e.Messages(kSelfChat)) {
      if (m.Text == text) return true;
    }
    return false;
  };
  ASSERT_TRUE(phone_->SendText(kSelfChat, "с телефона"));
  EXPECT_TRUE(WaitUntil([&] { return has(*desk, "с телефона"); }));
  ASSERT_TRUE(desk->SendText(kSelfChat, "с компьютера"));
  EXPECT_TRUE(WaitUntil([&] { return has(*phone_, "с компьютера"); }));

  // Unlinking tells the device once; its mailbox closes two minutes later.
  ASSERT_TRUE(phone_->Unlink(id));
  EXPECT_EQ(phone_->Devices().size(), 1u);
  {
    ASSERT_TRUE(desk_host.WaitUnlinked(1, std::chrono::seconds(10)));
    EXPECT_TRUE(desk->Unlinked());
    EXPECT_EQ(desk->UnlinkedBy(), UnlinkCause::kPhone);
    EXPECT_TRUE(relay_.server().mailboxes().Exists(desk_box));
    clock_.Advance(119'000);
    EXPECT_TRUE(relay_.server().mailboxes().Exists(desk_box));
    clock_.Advance(1'000);
    // Done when the mailbox is gone and the phone has taken the job off
    // its list; the relay deletes the mailbox before the phone hears so.
    auto closed = [&] {
      bool done = false;
      EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) { done = s.Closing.empty(); });
      return done && !relay_.server().mailboxes().Exists(desk_box);
    };
    EXPECT_TRUE(WaitUntil(closed));
  }
  EXPECT_TRUE(phone_runs.Stop());
  EXPECT_TRUE(desk_runs.Stop());
  EXPECT_EQ(desk_host.Unlinked(), 1);
  EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) { EXPECT_TRUE(s.Closing.empty()); });
  desk->Close();
}

INSTANTIATE_TEST_SUITE_P(Relay, LinkPathTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace zelvo::engine
