// The engine test world with one peer: the world's engine (Alice, a main
// device) and Bob, an account kept in memory, contacts of each other with
// an established session. Bob opens what Alice's outbox holds for him.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/account/open.h"
#include "core/devices/steps.h"
#include "core/groups/groupacc.h"
#include "core/seal_fixture.h"
#include "engine/engine_world.h"

namespace zelvo::engine::testing {

inline constexpr char kBob[] = "00000000000000b0";    // Bob at Alice
inline constexpr char kAlice[] = "00000000000000a0";  // Alice at Bob

// Fails the test unless `s` failed with `want` (compared by Error::Is).
inline void ExpectErr(const Status& s, const Error& want) {
  ASSERT_FALSE(s) << "succeeded, want " << want.Message();
  EXPECT_TRUE(s.error().Is(want)) << s.error().Message() << " is not " << want.Message();
}
template <class T>
void ExpectErr(const Result<T>& r, const Error& want) {
  ExpectErr(r ? Status{} : Status(Fail(r.error())), want);
}

class PeerWorld : public EngineWorld {
 protected:
  explicit PeerWorld(std::chrono::milliseconds hold = std::chrono::milliseconds(300)) : EngineWorld(hold) {}

  void SetUp() override {
    e_ = Open();
    ASSERT_TRUE(e_);
    bob_ = core::NewAccount();
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      core::testing::Connect(a, bob_, kBob, kAlice);
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  }

  // The bodies of the outbox rows for Bob not opened before, opened by Bob
  // in outbox order.
  std::vector<core::Body> BobGets() {
    core::OpenSteps steps;
    core::InstallDeviceSteps(steps);
    steps.openGroup = core::openGroup;
    std::vector<core::Body> bodies;
    for (const Outgoing& r : EngineInternals::Outbox(*e_)) {
      if (r.Contact != kBob || !opened_.insert(r.ID).second) continue;
      core::Opened o = core::Open(bob_, steps, r.Env, clock_.Now());
      EXPECT_TRUE(o.ok()) << o.error->Message();
      if (o.ok()) bodies.push_back(std::move(o.body));
    }
    return bodies;
  }

  // A line of Bob's in Alice's chat with him.
  void FromBob(const std::string& id, int64_t ttl = 0) {
    core::Msg m;
    m.ID = id;
    m.At = clock_.Now().count();
    m.Text = "от Боба";
    m.TTL = ttl;
    EngineInternals::AddLine(*e_, kBob, m);
  }

  // A group of Alice's with Bob as its member (Bob holds it too), left at
  // once by Alice when `left`; gives its chat key.
  std::string NewGroup(bool left = false) {
    std::string id;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      auto g = core::CreateGroup(a, "Друзья", std::vector<std::shared_ptr<core::Contact>>{a.ContactByID(kBob)},
                                 clock_.Now());
      ASSERT_TRUE(g) << g.error().Message();
      id = (*g)->ID;
      // Bob holds the same state, so that the group's bodies open for him.
      ASSERT_TRUE(core::applyGroup(bob_, core::myDH(a), **g));
      if (left) {
        ASSERT_TRUE(core::LeaveGroup(a, id, clock_.Now()));
      }
    });
    EXPECT_TRUE(EngineInternals::SaveAcc(*e_));
    return "g" + id;
  }
  // A contact of Alice's without keys (every send to it fails), or a
  // group-only one.
  void KeylessContact(const std::string& id, bool group_only = false) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      auto c = std::make_shared<core::Contact>();
      c->ID = id;
      c->Group = group_only;
      a.Contacts.push_back(c);
    });
  }
  // The protocol level Alice last heard from Bob.
  void BobLevel(int64_t lv) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->PeerLv = lv; });
  }

  const core::Msg* Line(const std::string& chat, const std::string& id) {
    lines_ = EngineInternals::Messages(*e_, chat);
    for (const core::Msg& m : lines_) {
      if (m.ID == id) return &m;
    }
    return nullptr;
  }

  std::unique_ptr<Engine> e_;
  core::Account bob_;
  std::vector<core::Msg> lines_;
  std::set<std::string> opened_;
};

}  // namespace zelvo::engine::testing
