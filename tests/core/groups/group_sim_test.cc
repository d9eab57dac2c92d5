// A group run by several admins at once over an unreliable network: edits
// are made concurrently, copies arrive in random order, late and more than
// once, and a non-admin keeps trying to change the group. Each device keeps
// what the conflict rules leave it and rebases its own lost edits, as the
// account does. In the end every member holds the same state, and every
// state ever taken was published by an admin. The two tests name the bounds
// within which the rules can promise that.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/account_fixtures.h"
#include "core/errors.h"
#include "core/groups/grouprules.h"

namespace zelvo::core {
namespace {

using namespace testing;

constexpr size_t kAccounts = 10;
constexpr size_t kFirstMembers = 5;  // accounts 0..4 start in the group
constexpr size_t kFirstAdmins = 3;   // accounts 0..2 start as admins

Member Account(size_t i) { return Mem(static_cast<uint8_t>(4 * (i + 1)), false); }

struct Device {
  size_t account;
  Bytes dh;
  std::optional<GroupState> state;
  Bytes by;
  std::optional<GroupState> prev;
};

struct Copy {
  size_t to;  // device
  Bytes sender;
  GroupState state;
  int copies_left;  // further duplicates the network may still deliver
};

bool Lists(const GroupState& s, ByteView dh) { return FindMember(&s, dh) != nullptr; }

class GroupSim {
 public:
  // `revocations`: edits may also change admin flags and remove admins.
  GroupSim(uint64_t seed, bool revocations) : rng_(seed), revocations_(revocations) {
    GroupState s{kGroupID, "Start", 1, {}, 0};
    for (size_t i = 0; i < kFirstMembers; ++i) {
      Member m = Account(i);
      m.Admin = i < kFirstAdmins;
      s.Members.push_back(m);
    }
    legit_.insert(json::Encode(s));
    for (size_t i = 0; i < kAccounts; ++i) {
      bool member = i < kFirstMembers;
      devices_.push_back(Device{i, Account(i).DH, member ? std::optional(s) : std::nullopt,
                                member ? Account(0).DH : Bytes{}, std::nullopt});
    }
    // Account 0 acts from two devices: its concurrent edits share one author.
    if (!revocations_) devices_.push_back(devices_[0]);
  }

  std::vector<Device>& devices() { return devices_; }
  int rebases() const { return rebases_; }
  int conflicts() const { return conflicts_; }
  int same_author() const { return same_author_; }

  // One step of an admin device: a random edit of the state it holds,
  // stored as its own and sent out. False when the edit was refused.
  bool Edit(size_t d, int64_t now) {
    Device& dev = devices_[d];
    if (!dev.state || !IsAdmin(&*dev.state, dev.dh)) return false;
    const GroupState& cur = *dev.state;
    Result<GroupState> r = Fail(ErrBadGroup());
    switch (Pick(revocations_ ? 5 : 4)) {
      case 0: {
        std::vector<Member> add;
        // Where admin rights change, only newcomers: see TEST(GroupSim,
        // RevocationRoundsConverge).
        for (size_t i = 0; i < kAccounts; ++i) {
          bool can = !Lists(cur, Account(i).DH) && (!revocations_ || !ever_.contains(i));
          if (can && Pick(3) == 0) add.push_back(Account(i));
        }
        r = AddMembers(&cur, dev.dh, add, UnixSeconds(now));
        break;
      }
      case 1: {  // a member other than oneself; an admin only when revoking
        std::vector<Bytes> can;
        for (const Member& m : cur.Members) {
          if (m.DH != dev.dh && (revocations_ || !m.Admin)) can.push_back(m.DH);
        }
        if (can.empty()) return false;
        r = RemoveMember(&cur, dev.dh, can[Pick(can.size())]);
        break;
      }
      case 2:
        r = Rename(&cur, dev.dh, "Name " + std::to_string(now));
        break;
      case 3:
        r = Republish(&cur, dev.dh);
        break;
      case 4: {  // never one's own flag: see RevocationRoundsConverge
        const Member& m = cur.Members[Pick(cur.Members.size())];
        if (m.DH == dev.dh) return false;
        r = SetAdmin(&cur, dev.dh, m.DH, !m.Admin);
        break;
      }
    }
    if (!r) return false;
    GroupState old = cur;
    dev.prev = old;
    dev.by = dev.dh;
    dev.state = *r;
    Publish(d, *r, {&old});
    return true;
  }

  // A device without admin rights tries both ways to change the group: the
  // edit operations refuse it, and a state it makes up by hand is refused
  // by everyone who holds the group.
  void Forge(size_t d, int64_t now) {
    Device& dev = devices_[d];
    if (!dev.state || IsAdmin(&*dev.state, dev.dh) || !Lists(*dev.state, dev.dh)) return;
    const GroupState before = *dev.state;
    Result<GroupState> r = Rename(&before, dev.dh, "Mine");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrNotAdmin()));
    EXPECT_EQ(*dev.state, before);

    GroupState forged = before;
    forged.Ver += Pick(2);  // the next version, or a rival of the same one
    forged.Name = "Forged " + std::to_string(now);
    for (Member& m : forged.Members) {
      if (m.DH == dev.dh) m.Admin = true;
    }
    // To the members it knows that already hold the group. A newcomer that
    // holds nothing yet takes any state whose sender it names as admin, and
    // a device removed while the forger was still an admin holds a state in
    // which the forger is one: neither can tell a made-up state.
    for (size_t to = 0; to < devices_.size(); ++to) {
      if (to != d && devices_[to].state && Lists(before, devices_[to].dh)) {
        net_.push_back(Copy{to, dev.dh, forged, 0});
      }
    }
  }

  // Delivers one copy in flight, picked at random; it may stay for later.
  bool Deliver() {
    if (net_.empty()) return false;
    size_t i = Pick(net_.size());
    Copy c = net_[i];
    if (c.copies_left > 0 && Pick(4) == 0) {
      --net_[i].copies_left;
    } else {
      net_[i] = std::move(net_.back());
      net_.pop_back();
    }
    Receive(c);
    return true;
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Sends a state to every device of its members and of the members it no
  // longer lists, the sender's other devices included.
  void Publish(size_t from, const GroupState& s, std::vector<const GroupState*> before) {
    legit_.insert(json::Encode(s));
    for (size_t i = 0; i < kAccounts; ++i) {
      if (Lists(s, Account(i).DH)) ever_.insert(i);
    }
    std::set<Bytes> to;
    for (const Member& m : s.Members) to.insert(m.DH);
    for (const GroupState* b : before) {
      for (const Member& m : b->Members) to.insert(m.DH);
    }
    for (size_t d = 0; d < devices_.size(); ++d) {
      if (d != from && to.contains(devices_[d].dh)) net_.push_back(Copy{d, devices_[from].dh, s, 2});
    }
  }

  void Receive(const Copy& c) {
    Device& dev = devices_[c.to];
    const Device old = dev;
    if (old.state && old.state->Ver == c.state.Ver && old.by == c.sender && *old.state != c.state) ++same_author_;
    Result<Applied> r = ApplyState(old.state ? &*old.state : nullptr, old.by, old.prev ? &*old.prev : nullptr,
                                   c.state, c.sender, dev.dh);
    if (!r) {
      const Error& e = r.error();
      EXPECT_TRUE(e.Is(ErrStaleGroup()) || e.Is(ErrNotAdmin())) << e.Message();
      return;
    }
    // Only what an admin published ever takes effect.
    EXPECT_TRUE(legit_.contains(json::Encode(r->State))) << c.state.Name;
    if (old.state && old.state->Ver == r->State.Ver) ++conflicts_;
    bool lost = old.state && r->State.Ver == old.state->Ver && old.by == dev.dh;
    dev.state = std::move(r->State);
    dev.by = std::move(r->By);
    dev.prev = std::move(r->Prev);
    if (!lost || !Lists(*dev.state, dev.dh)) return;
    std::optional<GroupState> re = Rebase(old.prev ? &*old.prev : nullptr, &*old.state, *dev.state, dev.dh);
    if (!re) return;
    ++rebases_;
    GroupState winner = *dev.state;
    dev.prev = winner;
    dev.by = dev.dh;
    dev.state = *re;
    // The members the rebase drops hear of it, whether they were in the
    // losing state or only in the winner.
    Publish(c.to, *re, {&*old.state, &winner});
  }

  std::mt19937_64 rng_;
  bool revocations_;
  std::vector<Device> devices_;
  std::vector<Copy> net_;
  std::set<std::string> legit_;
  std::set<size_t> ever_{0, 1, 2, 3, 4};  // accounts ever listed in a published state
  int rebases_ = 0;
  int conflicts_ = 0;
  int same_author_ = 0;  // rival states of one author met
};

// Every device of a member of `f` holds that very state. (A device outside
// it may still hold an older state that lists it: see the note on edits
// overtaken by a newer version.)
void ExpectConverged(GroupSim& sim, const GroupState& f, uint64_t seed) {
  EXPECT_TRUE(ValidState(&f)) << "seed " << seed;
  for (const Device& d : sim.devices()) {
    if (!Lists(f, d.dh)) continue;
    ASSERT_TRUE(d.state) << "seed " << seed << ", account " << d.account;
    EXPECT_EQ(*d.state, f) << "seed " << seed << ", account " << d.account << ": version " << d.state->Ver
                           << " of " << f.Ver;
  }
}

// A fixed set of admins, any number of them editing at any time (account 0
// from two devices), members added and removed, names changed.
TEST(GroupSim, ConcurrentAdminsConverge) {
  int rebases = 0, conflicts = 0, same_author = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    GroupSim sim(seed, false);
    std::mt19937_64 rng(seed * 7919);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const size_t devices = sim.devices().size();
    int edits = 0;
    for (int64_t step = 1; edits < 25 || sim.Deliver(); ++step) {
      size_t what = pick(10);
      if (edits < 25 && what < 3) {
        // An admin device: accounts 0..2 or account 0's second device.
        size_t d = std::vector<size_t>{0, 1, 2, devices - 1}[pick(4)];
        edits += sim.Edit(d, step) ? 1 : 0;
      } else if (edits < 25 && what == 3) {
        sim.Forge(kFirstAdmins + pick(kAccounts - kFirstAdmins), step);
      } else {
        sim.Deliver();
      }
    }
    // Account 0 is an admin throughout: its state is the one all must hold.
    ExpectConverged(sim, *sim.devices()[0].state, seed);
    rebases += sim.rebases();
    same_author += sim.same_author();
    conflicts += sim.conflicts();
  }
  // The runs did meet same-version rivals, of one author too, and lost edits.
  EXPECT_GT(conflicts, 0);
  EXPECT_GT(same_author, 0);
  EXPECT_GT(rebases, 0);
}

// Admin rights change too (promotions, demotions, removals of admins). Two
// admins edit concurrently per round, each from the state all hold; the
// round's copies, rebases included, arrive in random order and repeated.
//
// The bounds are those within which the rules can agree: a third concurrent
// author can make the pairwise tie-break go round in a circle; a member that
// holds an older state (one removed and added again) refuses a state from an
// admin promoted since then, and keeps refusing it (the account's
// applyGroup takes such a state as a group new to it; these are the bare
// rules); and an admin that takes
// its own right away can have its rebase refused by members that still hold
// its first edit. Admins never clear their own flag here.
TEST(GroupSim, RevocationRoundsConverge) {
  int rebases = 0, conflicts = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    GroupSim sim(seed, true);
    std::mt19937_64 rng(seed * 104729);
    int64_t now = 1;
    size_t anchor = 0;
    for (int round = 0; round < 10; ++round) {
      const GroupState s = *sim.devices()[anchor].state;
      std::vector<size_t> admins;
      for (const Device& d : sim.devices()) {
        if (IsAdmin(&s, d.dh)) admins.push_back(d.account);
      }
      std::shuffle(admins.begin(), admins.end(), rng);
      for (size_t i = 0; i < admins.size() && i < 2; ++i) sim.Edit(admins[i], ++now);
      for (int k = 0; k < 3; ++k) sim.Forge(std::uniform_int_distribution<size_t>(0, kAccounts - 1)(rng), ++now);
      while (sim.Deliver()) {
      }
      // A device that was in the group when the round began and still is
      // holds the round's outcome; every member of it must hold the same.
      anchor = kAccounts;
      for (const Device& d : sim.devices()) {
        if (Lists(s, d.dh) && Lists(*d.state, d.dh)) {
          anchor = d.account;
          break;
        }
      }
      ASSERT_LT(anchor, kAccounts) << "seed " << seed;
      ExpectConverged(sim, *sim.devices()[anchor].state, seed);
      for (const Device& d : sim.devices()) {
        if (Lists(s, d.dh) && Lists(*d.state, d.dh)) {
          EXPECT_EQ(*d.state, *sim.devices()[anchor].state) << "seed " << seed << ", account " << d.account;
        }
      }
      if (HasFailure()) return;
    }
    rebases += sim.rebases();
    conflicts += sim.conflicts();
  }
  EXPECT_GT(conflicts, 0);
  EXPECT_GT(rebases, 0);
}

}  // namespace
}  // namespace zelvo::core
