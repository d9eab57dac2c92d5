// Alice's engine with two peers kept in memory, Bob and Carol, contacts of
// Alice's and of each other with established sessions. Either peer seals
// bodies for Alice, and opens what her outbox holds for it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/account/open.h"
#include "core/account_fixtures.h"
#include "core/devices/steps.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "core/seal_fixture.h"
#include "engine/peer_world.h"

namespace zelvo::engine::testing {

inline constexpr char kCarol[] = "00000000000000c0";   // Carol at Alice
inline constexpr char kCarolAtBob[] = "00000000000000c1";
inline constexpr char kBobAtCarol[] = "00000000000000b1";

class GroupWorld : public PeerWorld {
 protected:
  void SetUp() override {
    PeerWorld::SetUp();
    carol_ = core::NewAccount();
    carol_.Name = "Карина";
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      a.Name = "Алиса";
      core::testing::Connect(a, carol_, kCarol, kAlice);
      a.ContactByID(kBob)->Name = "Боб";
      a.ContactByID(kCarol)->Name = "Карина";
    });
    core::testing::Connect(bob_, carol_, kCarolAtBob, kBobAtCarol);
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  }

  core::Account& Peer(const std::string& id) { return id == kBob ? bob_ : carol_; }

  // A body of `kind` in group `g` that passes the kind's checks, sent now.
  core::Body Body(const std::string& kind, const std::string& g) {
    core::Body b = core::testing::Valid(kind);
    b.ID = core::NewID();
    b.At = clock_.Now().count();
    b.G = g;
    return b;
  }
  // Peer `who` (kBob or kCarol) seals `b` for Alice; the engine applies it
  // as one envelope of a batch. False when it gave no callback.
  bool From(const std::string& who, const core::Body& b) {
    core::Account& peer = Peer(who);
    std::shared_ptr<core::Contact> alice = peer.ContactByID(kAlice);
    Result<Bytes> env = core::Seal(peer, *alice, b);
    EXPECT_TRUE(env) << env.error().Message();
    return env && EngineInternals::Receive(*e_, *env);
  }
  // The bodies of Alice's outbox rows for contact `who` not opened before.
  std::vector<core::Body> Gets(const std::string& who) {
    core::OpenSteps steps;
    core::InstallDeviceSteps(steps);
    steps.openGroup = core::openGroup;
    std::vector<core::Body> bodies;
    for (const Outgoing& r : EngineInternals::Outbox(*e_)) {
      if (r.Contact != who || !opened_.insert(r.ID).second) continue;
      core::Opened o = core::Open(Peer(who), steps, r.Env, clock_.Now());
      EXPECT_TRUE(o.ok()) << o.error->Message();
      if (o.ok()) bodies.push_back(std::move(o.body));
    }
    return bodies;
  }
  // A group of Alice's (admin) with `members` (contact IDs), also held by
  // Bob and Carol; gives its ID.
  std::string AliceGroup(const std::vector<std::string>& members) {
    core::GroupState state;
    Bytes alice_key;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      std::vector<std::shared_ptr<core::Contact>> cs;
      for (const std::string& id : members) cs.push_back(a.ContactByID(id));
      auto g = core::CreateGroup(a, "Дача", cs, clock_.Now());
      ASSERT_TRUE(g) << g.error().Message();
      state = **g;
      alice_key = core::myDH(a);
    });
    // Each peer that is a member holds the state too.
    for (const std::string& id : members) EXPECT_TRUE(core::applyGroup(Peer(id), alice_key, state));
    EXPECT_TRUE(EngineInternals::SaveAcc(*e_));
    return state.ID;
  }
  // A group made by Bob (admin) with Alice and Carol; gives its state.
  core::GroupState BobGroup() {
    auto g = core::CreateGroup(bob_, "Поход",
                               std::vector<std::shared_ptr<core::Contact>>{bob_.ContactByID(kAlice),
                                                                           bob_.ContactByID(kCarolAtBob)},
                               clock_.Now());
    EXPECT_TRUE(g) << g.error().Message();
    return **g;
  }
  // Bob's edit of his group, recorded in his account; gives the new state.
  core::GroupState BobEdits(const std::string& id,
                            const std::function<Result<core::GroupState>(const core::GroupState&, ByteView)>& edit) {
    const core::GroupState* cur = core::Group(bob_, id);
    Result<core::GroupState> next = edit(*cur, core::myDH(bob_));
    EXPECT_TRUE(next) << next.error().Message();
    Result<core::GroupOut> out = core::UpdateGroup(bob_, &*next);
    EXPECT_TRUE(out) << out.error().Message();
    return out->State;
  }
  Bytes DHOf(const std::string& who) {
    Bytes dh;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { dh = a.ContactByID(who)->Peer.DH; });
    return dh;
  }
  Bytes AliceDH() {
    Bytes dh;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { dh = core::myDH(a); });
    return dh;
  }
  void Level(const std::string& who, int64_t lv) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(who)->PeerLv = lv; });
  }
  // Alice's engine becomes a linked desktop that knows no device list of
  // its contacts: only the main device can seal to them.
  void AsDesktop() {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      core::Bundle owner;
      owner.Sign = Bytes(32, 0x51);
      owner.DH = core::myDH(a);  // the account's group identity stays
      a.Owner = owner;
    });
  }
  std::vector<core::Msg> Lines(const std::string& g) { return EngineInternals::Messages(*e_, "g" + g); }
  std::vector<i18n::Text> SysTexts(const std::string& g) {
    std::vector<i18n::Text> out;
    for (const core::Msg& m : Lines(g)) {
      if (!m.SysK->IsZero()) out.push_back(*m.SysK);
    }
    return out;
  }

  core::Account carol_;
};

}  // namespace zelvo::engine::testing
