// Two engines that know each other as contacts: Alice's on the world's disk
// and Bob's on a disk of its own, both on the world's relay.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/devices/owndevices.h"
#include "core/devices/takedevices.h"
#include "core/seal_fixture.h"
#include "engine/engine_world.h"
#include "store/mem_disk.h"

namespace zelvo::engine::testing {

inline constexpr char kBobAtAlice[] = "00000000000000b0";
inline constexpr char kAliceAtBob[] = "00000000000000a0";

class PairWorld : public EngineWorld {
 protected:
  void SetUp() override {
    alice_ = Open();
    bob_disk_ = std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
    bob_ = OpenBob();
    ASSERT_TRUE(alice_ && bob_);
    EngineInternals::With(*bob_, [&](core::Account& b, State&, Prefs&) {
      EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) {
        const auto [alice_at_bob, bob_at_alice] = core::testing::Connect(b, a, kAliceAtBob, kBobAtAlice);
        ShareLists(a, b, *alice_at_bob, *bob_at_alice);
        ShareLists(b, a, *bob_at_alice, *alice_at_bob);
      });
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*alice_));
    ASSERT_TRUE(EngineInternals::SaveAcc(*bob_));
  }

  std::unique_ptr<Engine> OpenBob() {
    auto e = Engine::OpenOn(bob_disk_, bob_vault_, relay_.Base(), clock_, Options());
    EXPECT_TRUE(e.has_value());
    if (!e) return nullptr;
    bob_host_.Attach(**e);
    return std::move(*e);
  }

  // `from` issues its device list and `peer` takes it (`from_at_peer`),
  // `peer_at_from` marking it sent, as when two phones first hear from each
  // other: tests start with no list owed.
  void ShareLists(core::Account& from, core::Account& peer, core::Contact& from_at_peer,
                  core::Contact& peer_at_from) {
    const core::DeviceList* list = core::EnsureDevices(from, clock_.Now()).list;
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(core::takeDevices(peer, from_at_peer, *list));
    peer_at_from.DevsSent = list->Ver;
  }

  static const core::Msg* Find(const std::vector<core::Msg>& msgs, const std::string& id) {
    for (const core::Msg& m : msgs) {
      if (m.ID == id) return &m;
    }
    return nullptr;
  }
  bool Has(Engine& e, const std::string& chat, const std::string& id) {
    return Find(EngineInternals::Messages(e, chat), id) != nullptr;
  }
  int64_t StateOf(Engine& e, const std::string& chat, const std::string& id) {
    auto msgs = EngineInternals::Messages(e, chat);
    const core::Msg* m = Find(msgs, id);
    return m ? m->State : -1;
  }

  std::unique_ptr<Engine> alice_;
  std::shared_ptr<store::testkit::FaultDisk> bob_disk_;
  store::testkit::MemVault bob_vault_;
  RecordingHost bob_host_;
  std::unique_ptr<Engine> bob_;
};

}  // namespace zelvo::engine::testing
