// Fan-out to a contact's devices and the outbox, the account written
// before the rows.
#include <gtest/gtest.h>

#include "core/account/open.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/devices/world.h"
#include "core/seal_fixture.h"
#include "engine/engine_world.h"
#include "engine/errors.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::EngineWorld;

// Connect files Bob under this ID in the engine's account, and the engine's account under kAlice
// in Bob's, so an envelope opened with bob_ names kAlice as its sender.
constexpr char kBob[] = "00000000000000b0";
constexpr char kAlice[] = "00000000000000a0";

class OutboxTest : public EngineWorld {
 protected:
  void SetUp() override {
    e_ = Open();
    ASSERT_TRUE(e_);
    // Bob accepted an invite of the engine's account.
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      bob_ = core::NewAccount();
      core::testing::Connect(bob_, a, kAlice, kBob);
    });
    // Connect changed the account in place; saving gives the store the contact and its session
    // before a test arms a disk fault or reopens the engine.
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  }

  core::Body Text(std::string text) {
    core::Body b = core::NewBody("text", clock_.Now());
    b.Text = std::move(text);
    return b;
  }

  // The engine's account as stored.
  core::Account StoredAccount() {
    // Reads through a newly opened store, so the result is what reached the disk and not what the
    // engine holds in memory.
    auto raw = OpenStore()->GetRaw("account");
    EXPECT_TRUE(raw && raw->has_value());
    auto a = core::UnmarshalAccount(**raw);
    EXPECT_TRUE(a.has_value());
    return std::move(*a);
  }
  std::vector<Outgoing> StoredOutbox() {
    std::vector<Outgoing> rows;
    EXPECT_TRUE(OpenStore()->Get("outbox", rows));
    return rows;
  }

  std::unique_ptr<Engine> e_;
  core::Account bob_;
};

// Bob has no device list here, so the fan-out has one target, his main device: a single row with
// Dev 0.
TEST_F(OutboxTest, ARowPerTargetDeviceThatThePeerOpens) {
  core::Body b = Text("привет");
  ASSERT_TRUE(EngineInternals::EnqueueTo(*e_, kBob, kBob, b.ID, b, 12'345));
  auto rows = EngineInternals::Outbox(*e_);
  ASSERT_EQ(rows.size(), 1u);
  const Outgoing& r = rows[0];
  EXPECT_EQ(r.ID.size(), 32u);
  EXPECT_EQ(r.Box, bob_.MyBox());
  EXPECT_EQ(r.Contact, kBob);
  EXPECT_EQ(r.Chat, kBob);
  EXPECT_EQ(r.Msg, b.ID);
  EXPECT_EQ(r.At, clock_.Now().count());
  EXPECT_EQ(r.Until, 12'345);
  EXPECT_FALSE(r.Hold);
  EXPECT_EQ(r.Dev.v, 0u);
  EXPECT_TRUE(EngineInternals::TakeKick(*e_));
  ASSERT_EQ(StoredOutbox().size(), 1u);
  EXPECT_EQ(StoredOutbox()[0].Env, r.Env);

  core::Opened opened = core::Open(bob_, core::OpenSteps{}, r.Env, clock_.Now());
  ASSERT_TRUE(opened.ok()) << opened.error->Message();
  EXPECT_EQ(opened.body.Text, "привет");
  EXPECT_EQ(opened.contact->ID, kAlice);

  // The stored account has the ratchet step the envelope was sealed with:
  // a fresh engine on the store seals the next message after it.
  e_->Close();
  // The assignment destroys the old engine only after Open has returned, which is why Close has to
  // come first.
  e_ = Open();
  core::Body next = Text("ещё");
  ASSERT_TRUE(EngineInternals::EnqueueTo(*e_, kBob, "", "", next, 0));
  auto again = EngineInternals::Outbox(*e_);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].ID, r.ID);  // earlier rows first
  // bob_ has already used the first envelope's step, so this opens only if the reopened engine
  // sealed from the advanced ratchet and not from its state before the first send.
  core::Opened second = core::Open(bob_, core::OpenSteps{}, again[1].Env, clock_.Now());
  ASSERT_TRUE(second.ok()) << second.error->Message();
  EXPECT_EQ(second.body.Text, "ещё");
}

TEST_F(OutboxTest, PendingContactsRowsAreHeld) {
  // A non-empty WaitTr makes the contact pending. The message is queued all the same, but its row
  // carries Hold.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->WaitTr = Bytes(32, 7); });
  ASSERT_TRUE(EngineInternals::EnqueueTo(*e_, kBob, "", "", Text("x"), 0));
  EXPECT_TRUE(EngineInternals::Outbox(*e_).at(0).Hold);
}

// Each case must fail before anything changes: no disk write tried, no row in memory and no kick
// left.
TEST_F(OutboxTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void(core::Account&)> setup;
    std::string contact;
    std::string kind;
    const Error& want;
  };
  const Case cases[] = {
      {"unknown contact", nullptr, "00000000000000ff", "text", ErrContactNone()},
      {"hello from a linked device", [](core::Account& a) { a.Owner.emplace(); }, kBob, "hello",
       core::ErrNotPrimary()},
      {"intro from a linked device", [](core::Account& a) { a.Owner.emplace(); }, kBob, "gintro",
       core::ErrNotPrimary()},
      {"text from a linked device without a device list", [](core::Account& a) { a.Owner.emplace(); }, kBob,
       "text", ErrFanoutPhoneOnly()},
      {"no session to seal with", [](core::Account& a) { a.ContactByID(kBob)->R.reset(); }, kBob, "text",
       core::ErrNoDevice()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Account saved;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      // Taken before setup and assigned back at the end of the pass. Otherwise an Owner set by one
      // case would still be there in the last, whose text could then be refused for coming from a
      // linked device.
      saved = a;
      if (c.setup) c.setup(a);
    });
    disk_->Inject({.op = DiskOp::kWrite});  // nothing may be written
    core::Body b = core::NewBody(c.kind, clock_.Now());
    Status s = EngineInternals::EnqueueTo(*e_, c.contact, "", "", b, 0);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(c.want)) << s.error().Message();
    // A write that was tried would have been counted, so zero shows that the refusal came first.
    EXPECT_EQ(disk_->Injected(), 0);
    EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
    EXPECT_FALSE(EngineInternals::TakeKick(*e_));
    disk_->Heal();
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a = saved; });
  }
}

TEST_F(OutboxTest, WhoMayBeWritten) {
  EXPECT_TRUE(EngineInternals::Writable(*e_, kBob));  // the main device always
  // An engaged Owner makes this account a linked device. Without a device list for Bob it may not
  // write to him, though the main device could a moment earlier.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.Owner.emplace(); });
  Status linked = EngineInternals::Writable(*e_, kBob);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().Is(ErrFanoutPhoneOnly()));
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->Group = true; });
  // Owner is still set, so it is the Group flag alone that lifts the refusal.
  EXPECT_TRUE(EngineInternals::Writable(*e_, kBob));
}

TEST_F(OutboxTest, OneDevice) {
  // DevID{} is 0, the main device, which needs no device list to be reached. Device 7 is not known
  // for Bob, so the second call fails and adds no row.
  ASSERT_TRUE(EngineInternals::EnqueueDev(*e_, kBob, core::DevID{}, Text("a")));
  Status other = EngineInternals::EnqueueDev(*e_, kBob, core::DevID{7}, Text("b"));
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(core::ErrNoDevice()));
  EXPECT_EQ(EngineInternals::Outbox(*e_).size(), 1u);
}

TEST_F(OutboxTest, NoOwnDevicesNothingToDo) {
  core::Body b = core::NewBody("sync", clock_.Now());
  // Having no other device of one's own is a success with zero rows, unlike a contact without a
  // reachable device, which gives ErrNoDevice.
  EXPECT_TRUE(EngineInternals::ToOwn(*e_, b));
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
}

TEST_F(OutboxTest, DuringABatchNothingIsWritten) {
  disk_->Inject({.op = DiskOp::kWrite});
  std::vector<Outgoing> rows = EngineInternals::InBatch(*e_, [&](Engine& e) {
    ASSERT_TRUE(EngineInternals::EnqueueTo(e, kBob, "", "", Text("x"), 0, false));
  });
  // InBatch hands the row back in place of adding it to the outbox, so neither the engine's list,
  // the disk nor the kick shows it.
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(disk_->Injected(), 0);
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  EXPECT_FALSE(EngineInternals::TakeKick(*e_));
}

TEST_F(OutboxTest, AccountThatCannotBeWrittenQueuesNothing) {
  ASSERT_TRUE(EngineInternals::EnqueueTo(*e_, kBob, "", "", Text("first"), 0));
  // The outbox could still be written, but must not be: a stored row without the ratchet step it
  // was sealed with would let a reopened engine seal from the same step again.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}});
  Status s = EngineInternals::EnqueueTo(*e_, kBob, "", "", Text("second"), 0);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrSendAfterSeal()));
  EXPECT_NE(s.error().Message().find(store::testkit::FaultDisk::kMessage), std::string::npos);
  EXPECT_EQ(EngineInternals::Outbox(*e_).size(), 1u);
  EXPECT_EQ(StoredOutbox().size(), 1u);
}

TEST_F(OutboxTest, OutboxThatCannotBeWrittenKeepsTheRowsInMemory) {
  disk_->Inject({.op = DiskOp::kWrite, .names = {"outbox"}});
  Status s = EngineInternals::EnqueueTo(*e_, kBob, "", "", Text("x"), 0);
  ASSERT_FALSE(s);
  // The same error comes back as for a failed account write, yet here the row is queued and a kick
  // is left. ErrSendAfterSeal alone does not tell a caller whether the row exists, so sending
  // again could deliver the message twice.
  EXPECT_TRUE(s.error().Is(ErrSendAfterSeal()));
  EXPECT_EQ(EngineInternals::Outbox(*e_).size(), 1u);
  EXPECT_TRUE(EngineInternals::TakeKick(*e_));
  // The account went first: its ratchet step is on disk.
  core::Account stored = StoredAccount();
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    EXPECT_EQ(core::testing::Stored(stored), core::testing::Stored(a));
  });
}

// Fan-out with device lists: Alice's phone and desktop, Bob's phone and
// desktop (core's device world), one of Alice's devices in the engine.
class FanOutDevicesTest : public EngineWorld {
 protected:
  // Moves the account out of its argument, so pass a copy if the world's account is needed
  // afterwards. The clock goes one second past the world's time, so what the engine stamps is
  // later than the state the world built.
  void Load(core::Account& acc) {
    e_ = Open();
    ASSERT_TRUE(e_);
    clock_.Set(w_.now.count() + 1'000);
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a = std::move(acc); });
  }
  // Contact IDs are local to each account, so Bob is found by his signing key. Empty when the
  // account does not have him.
  std::string BobAt(const core::Account& a) const {
    const Bytes sign = core::IDBundle(w_.bp).Sign;
    for (const auto& c : a.Contacts) {
      if (c->Peer.Sign == sign) return c->ID;
    }
    return "";
  }
  std::string BobID() {
    std::string id;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { id = BobAt(a); });
    return id;
  }
  core::Opened OpenAt(core::Account& at, const Outgoing& r) { return w_.Deliver(at, r.Env); }

  core::testing::World w_;
  std::unique_ptr<Engine> e_;
};

TEST_F(FanOutDevicesTest, EveryDeviceOfTheContactGetsARowItOpens) {
  Load(w_.ap);
  core::Body b = core::NewBody("text", clock_.Now());
  b.Text = "обоим";
  ASSERT_TRUE(EngineInternals::EnqueueTo(*e_, BobID(), BobID(), b.ID, b, 0));
  auto rows = EngineInternals::Outbox(*e_);
  ASSERT_EQ(rows.size(), 2u);
  // The main device comes first, then desktop 5, each row with that device's own mailbox and an
  // envelope only checked against that device.
  EXPECT_EQ(rows[0].Dev.v, 0u);
  EXPECT_EQ(rows[0].Box, w_.bp.MyBox());
  EXPECT_EQ(rows[1].Dev.v, 5u);
  EXPECT_EQ(rows[1].Box, w_.bd.MyBox());
  for (auto [at, row] : {std::pair{&w_.bp, rows[0]}, std::pair{&w_.bd, rows[1]}}) {
    core::Opened o = OpenAt(*at, row);
    ASSERT_TRUE(o.ok()) << o.error->Message();
    EXPECT_EQ(o.body.Text, "обоим");
  }
}

TEST_F(FanOutDevicesTest, ContactWithoutAListOrARoute) {
  Load(w_.ap);
  const std::string bob = BobID();
  // Without Bob's list only his phone is a target.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(bob)->Devs.reset(); });
  core::Body text = core::NewBody("text", clock_.Now());
  text.Text = "x";
  ASSERT_TRUE(EngineInternals::EnqueueTo(*e_, bob, "", "", text, 0));
  auto rows = EngineInternals::Outbox(*e_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Dev.v, 0u);
  EXPECT_EQ(rows[0].Box, w_.bp.MyBox());
  // Nor a mailbox for it: no route at all, the call fails and queues
  // nothing.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(bob)->Box.clear(); });
  // A new ID makes the second send a message of its own, as the same body was already queued
  // above.
  text.ID = core::NewID();
  Status s = EngineInternals::EnqueueTo(*e_, bob, "", "", text, 0);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(core::ErrNoDevice())) << s.error().Message();
  EXPECT_EQ(EngineInternals::Outbox(*e_).size(), 1u);
}

TEST_F(FanOutDevicesTest, RowsToThePhoneAreRemembered) {
  struct Case {
    const char* name;
    core::Account* device;
    uint64_t to;
    bool to_phone;
  };
  for (const Case& c : {Case{"desktop to its phone", &w_.ad, 0, true},
                        Case{"phone to its desktop", &w_.ap, 7, false}}) {
    SCOPED_TRACE(c.name);
    core::Account acc = *c.device;
    Load(acc);
    // Separates the time of the ToOwn call from the time Load set, so ToPhone has to match the
    // call itself. The phone's row to device 7 leaves it at 0.
    clock_.Advance(50);
    ASSERT_TRUE(EngineInternals::ToOwn(*e_, core::testing::ReadMark(clock_.Now())));
    auto rows = EngineInternals::Outbox(*e_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Dev.v, c.to);
    EXPECT_EQ(rows[0].Contact, "own");
    int64_t to_phone = -1;
    EngineInternals::With(*e_, [&](core::Account&, State& s, Prefs&) { to_phone = s.ToPhone; });
    EXPECT_EQ(to_phone, c.to_phone ? clock_.Now().count() : 0);
    e_->Close();
    e_.reset();
    // The next pass needs an empty disk: on the old one its engine could find the row queued here,
    // and the count of one would no longer hold.
    disk_ = std::make_shared<store::testkit::FaultDisk>(std::make_shared<store::MemDisk>());
  }
}

}  // namespace
}  // namespace zelvo::engine
