// Two devices of one account, each with an engine of its own on the
// world's relay: a phone (the main device, on the world's disk) and a
// desktop linked to it as device 7 (on a disk of its own), as linking
// leaves them once the phone has shared its new device list.
#pragma once

#include <memory>

#include "core/devices/owndevices.h"
#include "core/devices/takedevices.h"
#include "engine/engine_world.h"
#include "store/mem_disk.h"

namespace zelvo::engine::testing {

class OwnWorld : public EngineWorld {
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
        // The desktop got this list in its pack, and the phone has sent it
        // to its own devices since.
        core::ownContact(phone).DevsSent = list->Ver;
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

  std::unique_ptr<Engine> phone_;
  std::shared_ptr<store::testkit::FaultDisk> desk_disk_ =
      std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault desk_vault_;
  RecordingHost desk_host_;
  std::unique_ptr<Engine> desk_;
};

}  // namespace zelvo::engine::testing
