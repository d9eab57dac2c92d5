// Notes to self across two devices of one account: a phone (the main
// device) and a desktop linked to it, each with an engine of its own,
// talking through the relay server.
#include <gtest/gtest.h>

#include "core/devices/owndevices.h"
#include "core/devices/takedevices.h"
#include "engine/engine_world.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

using store::testkit::FaultDisk;
using testing::EngineWorld;
using testing::RecordingHost;
using testing::Running;
using testing::WaitUntil;

const std::string kSelf(kSelfChat);

class OwnDevicesTest : public EngineWorld {
 protected:
  void SetUp() override {
    phone_ = Open();
    ASSERT_TRUE(phone_);
    auto desk = Engine::OpenOn(desk_disk_, desk_vault_, relay_.Base(), clock_, Options());
    ASSERT_TRUE(desk.has_value());
    desk_ = std::move(*desk);
    desk_host_.Attach(*desk_);
    // The desktop as linking leaves it: device 7 in the phone's list,
    // holding that list in its own contact.
    Bytes desk_box;
    Secret desk_secret;
    EngineInternals::With(*phone_, [&](core::Account& phone, State&, Prefs&) {
      EngineInternals::With(*desk_, [&](core::Account& d, State&, Prefs&) {
        const UnixMillis now = clock_.Now();
        core::EnsureDevices(phone, now);
        d.DevID = core::DevID{7};
        d.Owner = core::IDBundle(phone);
        Result<core::DeviceList> list =
            core::LinkDevice(phone, core::ThisDevice(d, "Компьютер", core::kKindDesktop, now), d.BoxSecret, now);
        ASSERT_TRUE(list.has_value()) << list.error().Message();
        auto own = std::make_shared<core::Contact>();
        own->ID = std::string(core::kOwnID);
        own->Peer = core::IDBundle(phone);
        own->Box = phone.MyBox();
        own->Notify = phone.Notify;
        own->Trust = 1;
        own->PeerPQ = 1;
        own->PeerLv = core::kProtocolLevel;
        d.Own = own;
        ASSERT_TRUE(core::takeDevices(d, *own, *list));
        desk_box = d.MyBox();
        desk_secret = d.BoxSecret;
      });
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
    ASSERT_TRUE(EngineInternals::SaveAcc(*desk_));
    // The phone opened the desktop's mailbox while linking it.
    relay_.OpenBox(store::testing::Box{ToBytes(desk_secret.view()), desk_box});
  }

  static const core::Msg* Note(Engine& e, const std::string& text, std::vector<core::Msg>& keep) {
    keep = EngineInternals::Messages(e, kSelf);
    for (const core::Msg& m : keep) {
      if (m.Text == text) return &m;
    }
    return nullptr;
  }

  std::unique_ptr<Engine> phone_;
  std::shared_ptr<FaultDisk> desk_disk_ = std::make_shared<FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault desk_vault_;
  RecordingHost desk_host_;
  std::unique_ptr<Engine> desk_;
};

TEST_F(OwnDevicesTest, NotesReachTheOtherDeviceBothWays) {
  // A hidden notes chat keeps its notes on this device.
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, kSelf, [](ChatPrefs& c) { c.Hidden = true; }));
  ASSERT_TRUE(phone_->SendText(kSelf, "только здесь"));
  EXPECT_EQ(phone_->Pending(), 0);
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, kSelf, [](ChatPrefs& c) { c.Hidden = false; }));

  // Each device stamps a note with its own notes timer.
  ASSERT_TRUE(desk_->SetTimer(kSelf, 30));
  ASSERT_TRUE(phone_->SendText(kSelf, "с телефона"));
  EXPECT_EQ(phone_->Pending(), 1);
  EXPECT_EQ(EngineInternals::Outbox(*phone_).at(0).Contact, "own");

  Running p(*phone_);
  Running d(*desk_);
  std::vector<core::Msg> keep;
  ASSERT_TRUE(WaitUntil([&] { return Note(*desk_, "с телефона", keep) != nullptr; }));
  const core::Msg* copy = Note(*desk_, "с телефона", keep);
  EXPECT_TRUE(copy->Mine);
  EXPECT_EQ(copy->State, core::kSent);
  EXPECT_EQ(copy->TTL, 30);
  EXPECT_EQ(copy->Expire, copy->At + 30'000);
  EXPECT_EQ(Note(*desk_, "только здесь", keep), nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    auto changes = desk_host_.Changes();
    return std::find(changes.begin(), changes.end(), kSelf) != changes.end();
  }));

  ASSERT_TRUE(desk_->SendText(kSelf, "с компьютера"));
  ASSERT_TRUE(WaitUntil([&] { return Note(*phone_, "с компьютера", keep) != nullptr; }));
  EXPECT_EQ(Note(*phone_, "с компьютера", keep)->TTL, 0);
  EXPECT_EQ(phone_->Self().Last, Note(*phone_, "с компьютера", keep)->At);
}

}  // namespace
}  // namespace zelvo::engine
