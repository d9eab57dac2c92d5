// Two engines that know each other as contacts: Alice's on the world's disk
// and Bob's on a disk of its own, both on the world's relay. A test may add
// a third account, Carol's engine, a contact of both, and a desktop linked
// to Bob's phone that knows Bob's contacts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/devices/owndevices.h"
#include "core/devices/synccontact.h"
#include "core/devices/takedevices.h"
#include "core/seal_fixture.h"
#include "engine/engine_world.h"
#include "engine/own_world.h"
#include "store/mem_disk.h"

namespace zelvo::engine::testing {

inline constexpr char kBobAtAlice[] = "00000000000000b0";
inline constexpr char kAliceAtBob[] = "00000000000000a0";

class PairWorld : public EngineWorld {
 protected:
  static constexpr char kCarolAtAlice[] = "00000000000000c0";
  static constexpr char kAliceAtCarol[] = "00000000000000a1";
  static constexpr char kCarolAtBob[] = "00000000000000c1";
  static constexpr char kBobAtCarol[] = "00000000000000b1";
  static constexpr core::DevID kBobDesk{5};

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

  void TearDown() override {
    if (bob_desk_) bob_desk_->Close();
    if (carol_) carol_->Close();
  }

  // Opens Carol's engine on a disk of its own: a contact of Alice's and
  // (unless `knows_bob` is false) of Bob's with established sessions,
  // device lists shared both ways.
  void AddCarol(bool knows_bob = true) {
    carol_disk_ = std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
    auto opened = Engine::OpenOn(carol_disk_, carol_vault_, relay_.Base(), clock_, Options());
    ASSERT_TRUE(opened.has_value());
    carol_ = std::move(*opened);
    carol_host_.Attach(*carol_);
    // Locks in the order the other steps take them: Carol's last.
    for (auto [e, carol_at, at_carol] : {std::tuple{alice_.get(), kCarolAtAlice, kAliceAtCarol},
                                         std::tuple{bob_.get(), kCarolAtBob, kBobAtCarol}}) {
      if (e == bob_.get() && !knows_bob) continue;
      EngineInternals::With(*e, [&](core::Account& a, State&, Prefs&) {
        EngineInternals::With(*carol_, [&](core::Account& c, State&, Prefs&) {
          const auto [carol, them] = core::testing::Connect(a, c, carol_at, at_carol);
          ShareLists(a, c, *them, *carol);
          ShareLists(c, a, *carol, *them);
        });
      });
    }
    for (Engine* e : {alice_.get(), bob_.get(), carol_.get()}) ASSERT_TRUE(EngineInternals::SaveAcc(*e));
  }

  // Opens a desktop linked to Bob's phone as device kBobDesk, on a disk of
  // its own. Bob's new device list reaches Alice (and Carol, when added
  // first), and the phone hands the desktop every contact it has, as the
  // phone's contact records would.
  void LinkBobDesk() {
    auto desk = Engine::OpenOn(bob_desk_disk_, bob_desk_vault_, relay_.Base(), clock_, Options());
    ASSERT_TRUE(desk.has_value());
    bob_desk_ = std::move(*desk);
    bob_desk_host_.Attach(*bob_desk_);
    LinkDesktop(*bob_, *bob_desk_, kBobDesk, clock_.Now(), relay_);
    EngineInternals::With(*bob_, [&](core::Account& b, State&, Prefs&) {
      for (Engine* e : {alice_.get(), carol_.get()}) {
        if (e == nullptr) continue;
        const std::string bob_id = e == alice_.get() ? kBobAtAlice : kBobAtCarol;
        EngineInternals::With(*e, [&](core::Account& a, State&, Prefs&) {
          std::shared_ptr<core::Contact> at_bob = b.ContactByID(e == alice_.get() ? kAliceAtBob : kCarolAtBob);
          if (!at_bob) return;  // a Carol who does not know Bob
          ShareLists(b, a, *a.ContactByID(bob_id), *at_bob);
        });
      }
      EngineInternals::With(*bob_desk_, [&](core::Account& d, State&, Prefs&) {
        for (const auto& c : b.Contacts) {
          std::optional<core::SyncContact> sc = core::SyncContactOf(b, *c);
          ASSERT_TRUE(sc.has_value()) << c->ID;
          std::string merged;
          ASSERT_TRUE(core::takeSyncContact(d, *sc, clock_.Now(), UnixMillis{0}, merged));
        }
      });
    });
    for (Engine* e : {alice_.get(), bob_.get(), carol_.get(), bob_desk_.get()}) {
      if (e != nullptr) {
        ASSERT_TRUE(EngineInternals::SaveAcc(*e));
      }
    }
  }

  // Opens Bob's or (after AddCarol and a Close) Carol's engine again on
  // the peer's own disk, with the peer's recording host.
  std::unique_ptr<Engine> OpenBob() { return OpenPeer(bob_disk_, bob_vault_, bob_host_); }
  std::unique_ptr<Engine> OpenCarol() { return OpenPeer(carol_disk_, carol_vault_, carol_host_); }
  std::unique_ptr<Engine> OpenPeer(std::shared_ptr<store::Disk> disk, store::Vault& vault, RecordingHost& host) {
    auto e = Engine::OpenOn(std::move(disk), vault, relay_.Base(), clock_, Options());
    EXPECT_TRUE(e.has_value());
    if (!e) return nullptr;
    host.Attach(**e);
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
  // Set by AddCarol.
  std::shared_ptr<store::testkit::FaultDisk> carol_disk_;
  store::testkit::MemVault carol_vault_;
  RecordingHost carol_host_;
  std::unique_ptr<Engine> carol_;
  // Set by LinkBobDesk.
  std::shared_ptr<store::testkit::FaultDisk> bob_desk_disk_ =
      std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault bob_desk_vault_;
  RecordingHost bob_desk_host_;
  std::unique_ptr<Engine> bob_desk_;
};

}  // namespace zelvo::engine::testing
