// The group-call test world: Alice's engine (the world's, a main device)
// in a group with Bob and Carol, two accounts kept in memory that are her
// contacts with established sessions and hold the same group state. Their
// call bodies reach Alice's group-call code as the receive path hands them
// over; what Alice queued for them they open from her outbox.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/account/open.h"
#include "core/devices/steps.h"
#include "core/groups/gcall.h"
#include "core/groups/groupacc.h"
#include "core/seal_fixture.h"
#include "engine/calls/call_desk.h"
#include "engine/calls/group_call_desk.h"
#include "engine/engine_world.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {

// The group-call state inside the engine, for tests; each call takes the
// engine lock and runs the returned events after releasing it.
struct GroupCallInternals {
  static void Fire(const std::vector<std::function<void()>>& later) {
    for (const auto& f : later) f();
  }
  // A call body from contact `from`'s device `dev`, as the receive path
  // hands it over; the group chat is written as the receive path does.
  static void Receive(Engine& e, const std::string& from, core::DevID dev, const core::Body& b) {
    std::vector<std::function<void()>> later;
    {
      std::lock_guard lock(e.mu_);
      auto c = e.acc_.ContactByID(from);
      ASSERT_TRUE(c);
      const core::GroupState* g = GroupByID(e.acc_, b.G);
      ASSERT_NE(g, nullptr);
      c->From = dev;
      later = e.groupCalls_->Receive(*c, *g, b);
      (void)e.rec_.saveChat(GroupChat(b.G));
    }
    Fire(later);
  }
  // A "call" record from the own device `dev`, sent at `at`.
  static void ApplySync(Engine& e, const core::Sync& s, int64_t at, core::DevID dev) {
    std::vector<std::function<void()>> later;
    {
      std::lock_guard lock(e.mu_);
      e.recv_->rxOwn_ = {at, dev};
      later = e.calls_->applyCall(s);
      e.recv_->rxOwn_ = {};
    }
    Fire(later);
  }
  static std::vector<std::string> Sweep(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.groupCalls_->Sweep();
  }
  static void Roster(Engine& e, const std::string& group) {
    std::vector<std::function<void()>> later;
    {
      std::lock_guard lock(e.mu_);
      later = e.groupCalls_->Roster(group);
    }
    Fire(later);
  }
  static void LeaveCall(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.groupCalls_->LeaveLocked();
  }
  static std::map<std::string, activeCall> Calls(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.groupCalls_->calls_;
  }
  static void DropCalls(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.groupCalls_->calls_.clear();
  }
  static void EditCall(Engine& e, const std::string& group, const std::function<void(activeCall&)>& edit) {
    std::lock_guard lock(e.mu_);
    edit(e.groupCalls_->calls_.at(group));
  }
  // What a test reads of this device's call (its keys left out).
  struct CallView {
    std::string room, seat;
    bool rang = false, out = false, v1 = false;
    int64_t most = 0, at = 0;
    std::vector<int64_t> early;  // KIDs of the early keys, oldest first
    int64_t ver = 0;             // send key version; 0 without keys
    std::map<int64_t, std::string> bound;  // KID → contact
  };
  static std::optional<CallView> Call(Engine& e) {
    std::lock_guard lock(e.mu_);
    const std::optional<myCall>& gc = e.groupCalls_->gc_;
    if (!gc) return std::nullopt;
    CallView v{gc->Room, gc->seat, gc->rang, gc->out, gc->v1, gc->most, gc->at, {}, 0, {}};
    for (const earlyKey& k : gc->early) v.early.push_back(k.gc.KID);
    if (gc->keys) {
      v.ver = gc->keys->Ver();
      for (int64_t kid : gc->keys->Bound()) v.bound[kid] = gc->keys->Who(kid);
    }
    return v;
  }
  static void SetPolled(Engine& e, bool on) { e.recv_->polled_.store(on); }
};

namespace testing {

inline constexpr char kBobID[] = "00000000000000b0";    // Bob at Alice
inline constexpr char kCarolID[] = "00000000000000c0";  // Carol at Alice
inline constexpr char kAliceID[] = "00000000000000a0";  // Alice at Bob and Carol

class GroupCallWorld : public EngineWorld {
 protected:
  void SetUp() override {
    e_ = Open();
    ASSERT_TRUE(e_);
    host_.Attach(*e_);
    bob_ = core::NewAccount();
    carol_ = core::NewAccount();
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      core::testing::Connect(a, bob_, kBobID, kAliceID);
      core::testing::Connect(a, carol_, kCarolID, kAliceID);
      auto g = core::CreateGroup(a, "Созвон",
                                 std::vector<std::shared_ptr<core::Contact>>{a.ContactByID(kBobID),
                                                                             a.ContactByID(kCarolID)},
                                 clock_.Now());
      ASSERT_TRUE(g) << g.error().Message();
      g_ = (*g)->ID;
      ASSERT_TRUE(core::applyGroup(bob_, core::myDH(a), **g));
      ASSERT_TRUE(core::applyGroup(carol_, core::myDH(a), **g));
      bobDH_ = a.ContactByID(kBobID)->Peer.DH;
      carolDH_ = a.ContactByID(kCarolID)->Peer.DH;
      aliceDH_ = core::myDH(a);
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  }

  int64_t Now() const { return clock_.Now().count(); }
  void Advance(int64_t ms) { clock_.Set(Now() + ms); }

  core::Body Call(const std::string& kind, core::GroupCall p, int64_t at = 0) const {
    core::Body b = core::NewBody(kind, UnixMillis(at == 0 ? Now() : at));
    b.G = g_;
    b.GCall = std::move(p);
    return b;
  }
  core::Body Ring(const std::string& room, int64_t at = 0, const std::string& kind = "audio") const {
    return Call("gcall", core::GroupCall{.Room = room, .Kind = kind, .Op = "ring"}, at);
  }
  core::Body End(const std::string& room) const { return Call("gcall", core::GroupCall{.Room = room, .Op = "end"}); }
  core::Body Join(const std::string& room, int64_t kid, const std::string& seat = "") const {
    return Call("gjoin", core::GroupCall{.Room = room, .KID = kid, .Seat = seat});
  }
  core::Body Key(const std::string& room, int64_t kid, int64_t ver, uint8_t fill) const {
    return Call("gkey", core::GroupCall{.Room = room, .KID = kid, .Key = Bytes(32, fill), .Ver = ver});
  }
  void From(const std::string& who, const core::Body& b, core::DevID dev = {}) {
    GroupCallInternals::Receive(*e_, who, dev, b);
  }

  // The bodies queued for `who` since the last look, opened by that
  // account, in outbox order.
  std::vector<core::Body> Gets(const std::string& who) {
    core::Account& acc = who == kBobID ? bob_ : carol_;
    core::OpenSteps steps;
    core::InstallDeviceSteps(steps);
    steps.openGroup = core::openGroup;
    std::vector<core::Body> bodies;
    for (const Outgoing& r : EngineInternals::Outbox(*e_)) {
      if (r.Contact != who || !opened_.insert(r.ID).second) continue;
      core::Opened o = core::Open(acc, steps, r.Env, clock_.Now());
      EXPECT_TRUE(o.ok()) << o.error->Message();
      if (o.ok()) bodies.push_back(std::move(o.body));
    }
    return bodies;
  }
  // The rows queued for `who` not looked at yet by Gets.
  std::vector<Outgoing> Rows(const std::string& who) {
    std::vector<Outgoing> rows;
    for (const Outgoing& r : EngineInternals::Outbox(*e_)) {
      if (r.Contact == who && !opened_.contains(r.ID)) rows.push_back(r);
    }
    return rows;
  }
  // The kinds of the bodies Bob got since the last look.
  std::vector<std::string> Kinds(const std::string& who) {
    std::vector<std::string> kinds;
    for (const core::Body& b : Gets(who)) kinds.push_back(b.T == "gcall" ? "gcall/" + b.GCall->Op : b.T);
    return kinds;
  }
  std::vector<std::string> Ops() {
    std::vector<std::string> ops;
    for (const GroupCallEvent& ev : host_.TakeGroupCalls()) ops.push_back(ev.Op);
    return ops;
  }
  // Alice in her own started call, joined as KID 1 with `peers`.
  std::string StartJoined(const std::vector<int64_t>& peers = {}) {
    auto room = e_->StartGroupCall(g_, "audio");
    EXPECT_TRUE(room) << room.error().Message();
    EXPECT_TRUE(e_->GroupCallJoined(1, peers));
    return room ? *room : "";
  }
  std::string BobTag(const std::string& room, const std::string& seat) const {
    return core::SeatTagV2(room, bobDH_, seat);
  }
  std::string CarolTag(const std::string& room, const std::string& seat) const {
    return core::SeatTagV2(room, carolDH_, seat);
  }

  std::unique_ptr<Engine> e_;
  core::Account bob_, carol_;
  std::string g_;
  Bytes bobDH_, carolDH_, aliceDH_;
  std::set<std::string> opened_;
};

}  // namespace testing
}  // namespace zelvo::engine
