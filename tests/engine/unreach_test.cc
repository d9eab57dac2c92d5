// Unreachable contacts: the grace before a gone mailbox parks a contact's
// rows, unparking when the contact is heard from, the since-when table and
// the hourly plan that removes long-gone members from administered groups.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/groups/groupacc.h"
#include "core/seal_fixture.h"
#include "engine/engine_world.h"
#include "engine/wire/send_pass.h"
#include "i18n/err.h"
#include "store/relay_errors.h"

namespace zelvo::engine {
namespace {

using store::testing::Box;
using store::testing::Envelope;
using store::testing::NewBox;
using testing::EngineWorld;
using testing::WaitUntil;

constexpr char kPeer[] = "00000000000000a1";
constexpr char kPeerName[] = "Боб";

// One engine, one peer and a group that both are in. The relay reports the peer's mailbox gone
// from the start, so a test sets marks or moves the clock to choose where in the grace it stands.
class UnreachTest : public EngineWorld {
 protected:
  void SetUp() override {
    e_ = Open();
    ASSERT_TRUE(e_);
    peer_ = core::NewAccount();
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      // Connect links the two accounts; the second value is the peer as our account holds it,
      // under kPeer. Its mailbox is kept in `box_`, which must be set before the relay is told
      // that it is gone.
      auto [me_at_peer, c] = core::testing::Connect(peer_, a, "00000000000000f0", kPeer);
      c->Name = kPeerName;
      box_ = c->Box;
      auto g = core::CreateGroup(a, "Друзья", std::vector<std::shared_ptr<core::Contact>>{c}, clock_.Now());
      ASSERT_TRUE(g) << g.error().Message();
      group_ = (*g)->ID;
    });
    // Several tests close and reopen the engine, so the contact and the group have to be on the
    // disk.
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
    relay_.faults().ReportGone(box_);
  }

  Outgoing Row(const std::string& msg, const Bytes& box, core::DevID dev = {}) {
    Outgoing r;
    // The increment comes before the envelope is built: the first row has ID "1" and Envelope(2).
    // Rows of one test thus differ in both.
    r.ID = std::to_string(next_++);
    r.Box = box;
    r.Env = Envelope(static_cast<uint8_t>(next_));
    r.Contact = kPeer;
    r.Msg = msg;
    r.At = clock_.Now().count();
    r.Dev = dev;
    return r;
  }
  // Adds a message of our own to the peer's chat. Rows carrying the same ID as `Msg` then decide
  // the state it ends in.
  void Line(const std::string& id) {
    core::Msg m;
    m.ID = id;
    m.Mine = true;
    m.Text = "x";
    EngineInternals::AddLine(*e_, kPeer, m);
  }
  int64_t StateOf(const std::string& id) {
    for (const core::Msg& m : EngineInternals::Messages(*e_, kPeer)) {
      if (m.ID == id) return m.State;
    }
    // No message has been found; -1 keeps that apart from the states the tests expect.
    return -1;
  }
  SendRound Pass() { return EngineInternals::SendPass(*e_, singles_); }
  // Copies the marks out, so they can be compared after With returns. A peer without an entry
  // gives an empty map.
  std::map<core::DevID, int64_t> Marks() {
    std::map<core::DevID, int64_t> marks;
    EngineInternals::With(*e_, [&](core::Account&, State& s, Prefs&) {
      if (auto it = s.Unreach.find(kPeer); it != s.Unreach.end()) marks = it->second;
    });
    return marks;
  }
  bool Parked(const std::string& id) {
    for (const Outgoing& r : EngineInternals::Outbox(*e_)) {
      if (r.ID == id) return r.Park;
    }
    // A missing row is a test failure in itself; otherwise it would pass for one that is not
    // parked.
    ADD_FAILURE() << "no row " << id;
    return false;
  }
  // The key is "" for the lists, the contact's ID for its chat and "g" plus the group ID for a
  // group. Callers that expect a change poll this through WaitUntil.
  bool Changed(const std::string& key) {
    auto changes = host_.Changes();
    return std::find(changes.begin(), changes.end(), key) != changes.end();
  }
  // Replaces the peer's whole entry, so marks from an earlier step do not linger.
  void SetMarks(std::map<core::DevID, int64_t> marks) {
    EngineInternals::With(*e_, [&](core::Account&, State& s, Prefs&) { s.Unreach[kPeer] = std::move(marks); });
  }
  // Gives the peer a device list of devices 0 and 7, with device 7 at `box`.
  void TwoDevices(const Bytes& box7) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      auto c = a.ContactByID(kPeer);
      core::DeviceList l;
      // Device 0 keeps the contact's current mailbox, so rows sealed for `box_` still count as
      // current.
      l.Devs.push_back(core::Device{.ID = core::DevID{0}, .Box = c->Box});
      l.Devs.push_back(core::Device{.ID = core::DevID{7}, .Box = box7, .Notify = Bytes(32, 7)});
      c->Devs = l;
    });
  }

  std::unique_ptr<Engine> e_;
  core::Account peer_;
  Bytes box_;  // the peer's mailbox, reported gone
  std::string group_;
  store::SinglePuts singles_{clock_};
  int next_ = 1;
};

TEST_F(UnreachTest, GraceThenPark) {
  Line("m");
  const Outgoing gone = Row("m", box_);
  EngineInternals::AddRows(*e_, {gone});
  const int64_t t = clock_.Now().count();
  // The first failure only sets the mark at `t`; the row stays queued and the round counts as
  // failed.
  EXPECT_TRUE(Pass().failed);
  EXPECT_EQ(Marks(), (std::map<core::DevID, int64_t>{{core::DevID{0}, t}}));
  clock_.Advance(kUnreachGraceMs - 1);
  EXPECT_FALSE(EngineInternals::BoxGone(*e_, gone));  // within the grace: the row stays as it is
  EXPECT_FALSE(Parked(gone.ID));
  EXPECT_EQ(EngineInternals::UnreachSince(*e_, kPeer), 0);
  // Now exactly kUnreachGraceMs has passed since `t`, and that already counts as over.
  clock_.Advance(1);
  EXPECT_FALSE(Pass().failed);  // taken over: parked
  EXPECT_TRUE(Parked(gone.ID));
  EXPECT_EQ(Marks().at(core::DevID{0}), t);  // the first failure stays the mark
  EXPECT_EQ(EngineInternals::UnreachSince(*e_, kPeer), t);
  // The lists and the group shared with the peer are told.
  EXPECT_TRUE(WaitUntil([&] { return Changed("") && Changed("g" + group_); }));
  EXPECT_EQ(StateOf("m"), core::kQueued);  // no copy was delivered
  // A parked row is not posted again, and it is stored.
  const int64_t puts = relay_.Requests("/v1/box/putmany") + relay_.Requests("/v1/box/put");
  EXPECT_FALSE(Pass().failed);
  EXPECT_EQ(relay_.Requests("/v1/box/putmany") + relay_.Requests("/v1/box/put"), puts);
  // The park flag and the mark must come back from the disk, not from memory.
  e_->Close();
  e_ = Open();
  EXPECT_TRUE(Parked(gone.ID));
  EXPECT_EQ(Marks().at(core::DevID{0}), t);
}

TEST_F(UnreachTest, ParkedRowOfADeliveredMessageSettlesIt) {
  Box ok = NewBox();
  relay_.OpenBox(ok);
  TwoDevices(ok.addr);
  Line("m");
  // The mark is already as old as the grace, so a single pass parks the row for device 0.
  SetMarks({{core::DevID{0}, clock_.Now().count() - kUnreachGraceMs}});
  const Outgoing to0 = Row("m", box_);
  // One message with two copies: device 7 can be reached, device 0 cannot.
  EngineInternals::AddRows(*e_, {Row("m", ok.addr, core::DevID{7}), to0});
  Pass();
  EXPECT_TRUE(Parked(to0.ID));
  // Once the other copy is parked, the delivered one is enough to make the message sent. With no
  // delivery at all it would stay queued, as in GraceThenPark.
  EXPECT_EQ(StateOf("m"), core::kSent);
  EXPECT_TRUE(WaitUntil([&] { return Changed(kPeer); }));
}

TEST_F(UnreachTest, RowsDroppedAtOnce) {
  // A row for another device, and one sealed for a mailbox the contact has
  // left, go at once; only a device row whose mailbox is current is marked.
  Box b7 = NewBox();
  relay_.OpenBox(b7);
  relay_.faults().ReportGone(b7.addr);
  Box old = NewBox();
  relay_.OpenBox(old);
  relay_.faults().ReportGone(old.addr);
  TwoDevices(b7.addr);
  Line("d7");
  Line("old");
  // The first row is for device 7 at its current mailbox. The second has the default device 0 but
  // an address that is not the contact's, so its failure says nothing about device 0 and leaves no
  // mark.
  EngineInternals::AddRows(*e_, {Row("d7", b7.addr, core::DevID{7}), Row("old", old.addr)});
  Pass();
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  EXPECT_EQ(Marks(), (std::map<core::DevID, int64_t>{{core::DevID{7}, clock_.Now().count()}}));
  // Each message had just this one copy, so dropping the row makes it failed.
  EXPECT_EQ(StateOf("d7"), core::kFailed);
  EXPECT_EQ(StateOf("old"), core::kFailed);
}

TEST_F(UnreachTest, HeardFromUnparks) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> event;
    bool unparks;
  };
  const Case cases[] = {
      {"a message from the contact", [](Engine& e) { EngineInternals::ReachBack(e, kPeer); }, true},
      {"a delivery to the marked device", [](Engine& e) { EngineInternals::Reached(e, kPeer, core::DevID{0}); },
       true},
      {"a delivery to another device", [](Engine& e) { EngineInternals::Reached(e, kPeer, core::DevID{7}); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty message ID ties the row to no line in the chat; only its parking matters here.
    const Outgoing row = Row("", box_);
    EngineInternals::AddRows(*e_, {row});
    // Each round sets the marks afresh and adds a row with a new ID, so it does not depend on what
    // the last round left behind.
    SetMarks({{core::DevID{0}, clock_.Now().count() - kUnreachGraceMs}});
    Pass();
    ASSERT_TRUE(Parked(row.ID));
    (void)EngineInternals::TakeKick(*e_);
    c.event(*e_);
    EXPECT_EQ(Marks().empty(), c.unparks);
    EXPECT_EQ(Parked(row.ID), !c.unparks);
    // Any wake-up from the setup was taken before the event, so what is found here comes from the
    // event itself.
    EXPECT_EQ(EngineInternals::TakeKick(*e_), c.unparks);  // the send loop is woken
    // Stored as it stands now.
    e_->Close();
    e_ = Open();
    EXPECT_EQ(Parked(row.ID), !c.unparks);
  }
}

TEST_F(UnreachTest, SinceWhen) {
  // With two devices the contact counts as unreachable only when both are marked, and then since
  // the later mark.
  TwoDevices(Bytes(32, 9));
  struct Case {
    const char* name;
    std::map<core::DevID, int64_t> marks;
    int64_t now;
    int64_t since;
  };
  const Case cases[] = {
      {"no marks", {}, 200'000, 0},
      {"one of two devices", {{core::DevID{0}, 1'000}}, 200'000, 0},
      {"both, past the grace", {{core::DevID{0}, 1'000}, {core::DevID{7}, 5'000}}, 200'000, 5'000},
      {"both, the latest within the grace", {{core::DevID{0}, 1'000}, {core::DevID{7}, 5'000}}, 100'000, 0},
      {"exactly the grace", {{core::DevID{0}, 1'000}, {core::DevID{7}, 5'000}}, 125'000, 5'000},
  };
  for (const Case& c : cases) {
    // The times do not rise from case to case, so the clock is set outright and not advanced.
    clock_.Set(c.now);
    SetMarks(c.marks);
    EXPECT_EQ(EngineInternals::UnreachSince(*e_, kPeer), c.since) << c.name;
  }
}

TEST_F(UnreachTest, LongAtThirtyDays) {
  const int64_t since = clock_.Now().count();
  // The peer has no device list here, so the mark of device 0 alone covers the whole contact.
  SetMarks({{core::DevID{0}, since}});
  clock_.Set(since + kUnreachLongMs - 1);
  EXPECT_FALSE(EngineInternals::UnreachLong(*e_, kPeer));
  clock_.Set(since + kUnreachLongMs);
  EXPECT_TRUE(EngineInternals::UnreachLong(*e_, kPeer));
}

TEST_F(UnreachTest, HourlyRemovalPlan) {
  const int64_t since = clock_.Now().count();
  SetMarks({{core::DevID{0}, since}});
  // 31 days are 2'678'400'000 ms, more than a 32-bit int holds, hence the LL.
  clock_.Set(since + 31LL * 86'400'000);
  std::string hex;
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { hex = Hex(a.ContactByID(kPeer)->Peer.DH); });
  // A pair names the group and the member's DH key in hex, not the contact ID.
  const std::vector<GonePair> plan = {{group_, hex}};
  EXPECT_EQ(EngineInternals::SweepUnreach(*e_), plan);
  // A pair once handed out is held back until kUnreachRetryMs is over. As nothing was removed in
  // between, the same plan then comes again.
  clock_.Advance(kUnreachRetryMs - 1);
  EXPECT_TRUE(EngineInternals::SweepUnreach(*e_).empty());
  clock_.Advance(1);
  EXPECT_EQ(EngineInternals::SweepUnreach(*e_), plan);

  EngineInternals::DropGone(*e_, plan);
  bool member = true;
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    // The member is looked up by key, the same value that the plan carried as hex.
    member = core::FindMember(core::Group(a, group_), a.ContactByID(kPeer)->Peer.DH) != nullptr;
  });
  EXPECT_FALSE(member);
  const auto lines = EngineInternals::Messages(*e_, "g" + group_);
  // The removal leaves exactly one system line, with the contact's name in its text.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].SysK, i18n::T("sys.grp.removedGone", "names", kPeerName));
  EXPECT_NE(lines[0].Sys.view().find(kPeerName), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return Changed("g" + group_); }));
  // Stored: the group and its line survive a restart.
  e_->Close();
  e_ = Open();
  EXPECT_EQ(EngineInternals::Messages(*e_, "g" + group_).size(), 1u);
  // The member is gone: a second attempt is refused.
  Status again = EngineInternals::RemoveGone(*e_, group_, hex);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(i18n::E("err.group.noMember")));
}

TEST_F(UnreachTest, NothingPlanned) {
  const int64_t since = clock_.Now().count();
  struct Case {
    const char* name;
    std::function<void(core::Account&)> edit;
  };
  const Case cases[] = {
      {"a linked device", [](core::Account& a) { a.Owner.emplace(); }},
      {"a group left", [&](core::Account& a) { a.Left[group_] = true; }},
      {"not an admin",
       [&](core::Account& a) {
         // Our own member entry is found by key and loses its admin flag; the other members are
         // left as they are.
         for (core::Member& m : core::Group(a, group_)->Members) {
           if (core::SameKey(m.DH, core::myDH(a))) m.Admin = false;
         }
       }},
  };
  for (const Case& c : cases) {
    // Each round starts from a newly opened engine, then sets the marks and the clock again.
    e_->Close();
    e_ = Open();
    // These are the marks and the time that give a plan in HourlyRemovalPlan, so the edit is what
    // leaves it empty.
    SetMarks({{core::DevID{0}, since}});
    clock_.Set(since + 31LL * 86'400'000);
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { c.edit(a); });
    EXPECT_TRUE(EngineInternals::SweepUnreach(*e_).empty()) << c.name;
  }
}

TEST_F(UnreachTest, RemovalRefusals) {
  struct Case {
    const char* name;
    std::string group;
    std::string hex;
    const char* key;
  };
  const Case cases[] = {
      {"no such group", std::string(32, 'e'), std::string(64, 'a'), "err.group.none"},
      {"not a member", group_, std::string(64, 'a'), "err.group.noMember"},
      {"a key that is not 64 hex digits", group_, std::string(62, 'a'), "err.group.noMember"},
      {"not hex", group_, std::string(64, 'z'), "err.group.noMember"},
  };
  for (const Case& c : cases) {
    Status s = EngineInternals::RemoveGone(*e_, c.group, c.hex);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().Is(i18n::E(c.key))) << c.name << ": " << s.error().Message();
  }
  // A refused removal must not leave a system line in the group.
  EXPECT_TRUE(EngineInternals::Messages(*e_, "g" + group_).empty());
}

TEST_F(UnreachTest, MarksOfRemovedContactsGo) {
  SetMarks({{core::DevID{0}, 1}});
  // No contact has this ID, so its entry is an orphan that the sweep has to drop.
  EngineInternals::With(*e_, [](core::Account&, State& s, Prefs&) { s.Unreach["00000000000000dd"] = {{core::DevID{0}, 1}}; });
  EngineInternals::SweepUnreach(*e_);
  // Reopening shows that the cleaned table was stored, with the mark of the existing contact kept.
  e_->Close();
  e_ = Open();
  EngineInternals::With(*e_, [](core::Account&, State& s, Prefs&) {
    EXPECT_EQ(s.Unreach.size(), 1u);
    EXPECT_TRUE(s.Unreach.contains(kPeer));
  });
}

}  // namespace
}  // namespace zelvo::engine
