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

// Leaves `desk` as linking to `phone` leaves it, as device `id`: in the
// phone's device list, holding that list in its own contact, its mailbox
// open on `relay` as the phone opened it while linking. Both accounts are
// saved.
inline void LinkDesktop(Engine& phone, Engine& desk, core::DevID id, UnixMillis now,
                        store::testing::LiveRelay& relay) {
  Bytes desk_box;
  Secret desk_secret;
  EngineInternals::With(phone, [&](core::Account& p, State&, Prefs&) {
    EngineInternals::With(desk, [&](core::Account& d, State&, Prefs&) {
      core::EnsureDevices(p, now);
      d.DevID = id;
      d.Owner = core::IDBundle(p);
      Result<core::DeviceList> list =
          core::LinkDevice(p, core::ThisDevice(d, "Компьютер", core::kKindDesktop, now), d.BoxSecret, now);
      ASSERT_TRUE(list.has_value()) << list.error().Message();
      // The desktop got this list in its pack, and the phone has sent it
      // to its own devices since.
      core::ownContact(p).DevsSent = list->Ver;
      auto own = std::make_shared<core::Contact>();
      own->ID = std::string(core::kOwnID);
      own->Peer = core::IDBundle(p);
      own->Box = p.MyBox();
      own->Notify = p.Notify;
      own->Trust = 1;
      own->PeerPQ = 1;
      own->PeerLv = core::kProtocolLevel;
      d.Own = own;
      ASSERT_TRUE(core::takeDevices(d, *own, *list));
      desk_box = d.MyBox();
      desk_secret = d.BoxSecret;
    });
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(phone));
  ASSERT_TRUE(EngineInternals::SaveAcc(desk));
  relay.OpenBox(store::testing::Box{ToBytes(desk_secret.view()), desk_box});
}

class OwnWorld : public EngineWorld {
 protected:
  void SetUp() override {
    phone_ = Open();
    ASSERT_TRUE(phone_);
    auto desk = Engine::OpenOn(desk_disk_, desk_vault_, relay_.Base(), clock_, Options());
    ASSERT_TRUE(desk.has_value());
    desk_ = std::move(*desk);
    desk_host_.Attach(*desk_);
    LinkDesktop(*phone_, *desk_, core::DevID{7}, clock_.Now(), relay_);
  }

  std::unique_ptr<Engine> phone_;
  std::shared_ptr<store::testkit::FaultDisk> desk_disk_ =
      std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault desk_vault_;
  RecordingHost desk_host_;
  std::unique_ptr<Engine> desk_;
};

}  // namespace zelvo::engine::testing
