// Two engines that know each other as contacts: Alice's on the world's disk
// and Bob's on a disk of its own, both on the world's relay. A test may add
// a third account, Carol's engine, a contact of Alice's (and of Bob's, or a
// stranger to him), a fourth, Masha's, a contact of everyone, and desktops
// linked to Bob's or Alice's phone that know their phone's contacts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/account/open.h"
#include "core/account/sync.h"
#include "core/devices/owndevices.h"
#include "core/devices/steps.h"
#include "core/devices/synccontact.h"
#include "core/devices/takedevices.h"
#include "core/groups/groupacc.h"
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
  static constexpr char kMashaAtAlice[] = "00000000000000d0";
  static constexpr char kAliceAtMasha[] = "00000000000000a2";
  static constexpr char kMashaAtBob[] = "00000000000000d1";
  static constexpr char kBobAtMasha[] = "00000000000000b2";
  static constexpr char kMashaAtCarol[] = "00000000000000d2";
  static constexpr char kCarolAtMasha[] = "00000000000000c2";
  static constexpr core::DevID kBobDesk{5};
  static constexpr core::DevID kAliceDesk{6};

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
    for (Engine* e : {alice_desk_.get(), bob_desk_.get(), masha_.get(), carol_.get()}) {
      if (e != nullptr) e->Close();
    }
  }

  // Opens Carol's engine on a disk of its own: a contact of Alice's and
  // (unless `knows_bob` is false) of Bob's with established sessions,
  // device lists shared both ways.
  void AddCarol(bool knows_bob = true) {
    carol_disk_ = std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
    carol_ = OpenPeer(carol_disk_, carol_vault_, carol_host_);
    ASSERT_TRUE(carol_);
    Befriend(*alice_, *carol_, kCarolAtAlice, kAliceAtCarol);
    if (knows_bob) Befriend(*bob_, *carol_, kCarolAtBob, kBobAtCarol);
    for (Engine* e : {alice_.get(), bob_.get(), carol_.get()}) ASSERT_TRUE(EngineInternals::SaveAcc(*e));
  }

  // Opens Masha's engine on a disk of its own: a contact of every account
  // opened before it (Alice's, Bob's and Carol's when added), with
  // established sessions and device lists shared both ways.
  void AddMasha() {
    masha_disk_ = std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
    masha_ = OpenPeer(masha_disk_, masha_vault_, masha_host_);
    ASSERT_TRUE(masha_);
    Befriend(*alice_, *masha_, kMashaAtAlice, kAliceAtMasha);
    Befriend(*bob_, *masha_, kMashaAtBob, kBobAtMasha);
    if (carol_) Befriend(*carol_, *masha_, kMashaAtCarol, kCarolAtMasha);
    for (Engine* e : Phones()) ASSERT_TRUE(EngineInternals::SaveAcc(*e));
  }

  // Opens a desktop linked to Bob's phone as device kBobDesk, or to
  // Alice's as kAliceDesk, on a disk of its own. The phone's new device
  // list reaches every account opened before that knows it, and the phone
  // hands the desktop every contact it has, as the phone's contact records
  // would.
  void LinkBobDesk() {
    bob_desk_ = LinkDesk(*bob_, kBobDesk, bob_desk_disk_, bob_desk_vault_, bob_desk_host_);
    ASSERT_TRUE(bob_desk_);
  }
  void LinkAliceDesk() {
    alice_desk_ = LinkDesk(*alice_, kAliceDesk, alice_desk_disk_, alice_desk_vault_, alice_desk_host_);
    ASSERT_TRUE(alice_desk_);
  }

  // The main devices opened so far.
  std::vector<Engine*> Phones() {
    std::vector<Engine*> out;
    for (Engine* e : {alice_.get(), bob_.get(), carol_.get(), masha_.get()}) {
      if (e != nullptr) out.push_back(e);
    }
    return out;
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

  // Makes `e`'s account and `other`'s contacts of each other (`other_at_e`,
  // `e_at_other`) with established sessions and device lists shared both
  // ways; `other`'s lock is taken inside `e`'s.
  void Befriend(Engine& e, Engine& other, const char* other_at_e, const char* e_at_other) {
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
      EngineInternals::With(other, [&](core::Account& o, State&, Prefs&) {
        const auto [them, at_them] = core::testing::Connect(a, o, other_at_e, e_at_other);
        ShareLists(a, o, *at_them, *them);
        ShareLists(o, a, *them, *at_them);
      });
    });
  }

  // Takes one engine's lock at a time (the desktop's inside the phone's):
  // other steps take two in other orders.
  std::unique_ptr<Engine> LinkDesk(Engine& phone, core::DevID dev, std::shared_ptr<store::testkit::FaultDisk> disk,
                                   store::testkit::MemVault& vault, RecordingHost& host) {
    std::unique_ptr<Engine> desk = OpenPeer(std::move(disk), vault, host);
    if (!desk) return nullptr;
    LinkDesktop(phone, *desk, dev, clock_.Now(), relay_);
    const Bytes phone_dh = DH(phone);
    core::DeviceList list;
    EngineInternals::With(phone, [&](core::Account& p, State&, Prefs&) {
      const core::DeviceList* mine = core::EnsureDevices(p, clock_.Now()).list;
      ASSERT_NE(mine, nullptr);
      list = *mine;
    });
    for (Engine* e : Phones()) {
      if (e == &phone) continue;
      const Bytes dh = DH(*e);
      bool took = false;
      EngineInternals::With(*e, [&](core::Account& a, State&, Prefs&) {
        std::shared_ptr<core::Contact> phone_there = ContactByDH(a, phone_dh);
        if (!phone_there) return;  // strangers
        ASSERT_TRUE(core::takeDevices(a, *phone_there, list));
        took = true;
      });
      EngineInternals::With(phone, [&](core::Account& p, State&, Prefs&) {
        if (std::shared_ptr<core::Contact> there = ContactByDH(p, dh); took && there) there->DevsSent = list.Ver;
      });
    }
    EngineInternals::With(phone, [&](core::Account& p, State&, Prefs&) {
      EngineInternals::With(*desk, [&](core::Account& d, State&, Prefs&) {
        for (const auto& c : p.Contacts) {
          std::optional<core::SyncContact> sc = core::SyncContactOf(p, *c);
          ASSERT_TRUE(sc.has_value()) << c->ID;
          std::string merged;
          ASSERT_TRUE(core::takeSyncContact(d, *sc, clock_.Now(), UnixMillis{0}, merged));
        }
      });
    });
    for (Engine* e : Phones()) EXPECT_TRUE(EngineInternals::SaveAcc(*e));
    EXPECT_TRUE(EngineInternals::SaveAcc(*desk));
    return desk;
  }

  static std::shared_ptr<core::Contact> ContactByDH(const core::Account& a, const Bytes& dh) {
    for (const auto& c : a.Contacts) {
      if (c->Peer.DH == dh) return c;
    }
    return nullptr;
  }
  // The DH key that names `e`'s account in its groups.
  static Bytes DH(Engine& e) {
    Bytes dh;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { dh = core::myDH(a); });
    return dh;
  }

  // The envelopes in the relay mailbox of `e`'s device that it has not
  // taken yet.
  std::vector<relay::Packet> InBox(Engine& e) {
    Bytes box;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { box = a.MyBox(); });
    return relay_.server().mailboxes().Contents(box).value_or(std::vector<relay::Packet>{});
  }
  // The bodies waiting in `e`'s mailbox, in order, opened with a copy of
  // its account so that `e` itself takes them later as if nobody had looked
  // (kind "?" for one the copy cannot open). `e` must not run.
  std::vector<core::Body> BodiesWaiting(Engine& e) {
    std::optional<core::Account> copy;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
      Result<Secret> stored = core::MarshalAccount(a);
      ASSERT_TRUE(stored) << stored.error().Message();
      Result<core::Account> back = core::UnmarshalAccount(stored->view());
      ASSERT_TRUE(back) << back.error().Message();
      copy = std::move(*back);
    });
    std::vector<core::Body> bodies;
    if (!copy) return bodies;
    core::OpenSteps steps;
    core::InstallDeviceSteps(steps);
    steps.openGroup = core::openGroup;
    for (const relay::Packet& p : InBox(e)) {
      core::Opened o = core::Open(*copy, steps, p.data, clock_.Now());
      if (!o.ok()) o.body.T = "?";
      bodies.push_back(std::move(o.body));
    }
    return bodies;
  }
  // The bodies of `kind` among `bodies`.
  static std::vector<core::Body> OfKind(const std::vector<core::Body>& bodies, const std::string& kind) {
    std::vector<core::Body> out;
    for (const core::Body& b : bodies) {
      if (b.T == kind) out.push_back(b);
    }
    return out;
  }
  // Waits until each engine of `chain`, taken in the order bodies travel
  // along it, has taken everything from its mailbox and posted everything
  // it queued: once the last one is checked, nothing sent by the chain
  // before the call is still on its way to or through it.
  bool Drained(std::initializer_list<Engine*> chain) {
    const bool drained = WaitUntil(
        [&] {
          for (Engine* e : chain) {
            if (!InBox(*e).empty() || !EngineInternals::Outbox(*e).empty()) return false;
          }
          return true;
        },
        kEventWait);
    if (!drained) {
      for (Engine* e : chain) {
        std::string rows;
        for (const Outgoing& r : EngineInternals::Outbox(*e)) {
          rows += " " + r.Contact + "/" + std::to_string(r.Dev.v) + (r.Hold ? "/hold" : "") + (r.Park ? "/park" : "");
        }
        ADD_FAILURE() << "still waiting: " << InBox(*e).size() << " in the mailbox, rows to" << rows;
      }
    }
    return drained;
  }
  // The posts the relay has answered so far: envelopes and files.
  int64_t Posts() const {
    return relay_.Requests("/v1/box/put") + relay_.Requests("/v1/box/putmany") + relay_.Requests("/v1/file");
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
  // Set by AddMasha.
  std::shared_ptr<store::testkit::FaultDisk> masha_disk_;
  store::testkit::MemVault masha_vault_;
  RecordingHost masha_host_;
  std::unique_ptr<Engine> masha_;
  // Set by LinkAliceDesk.
  std::shared_ptr<store::testkit::FaultDisk> alice_desk_disk_ =
      std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault alice_desk_vault_;
  RecordingHost alice_desk_host_;
  std::unique_ptr<Engine> alice_desk_;
};

}  // namespace zelvo::engine::testing
