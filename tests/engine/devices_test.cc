// The own device list as the pages see it, unlinking a device on the phone,
// the mailboxes still to be closed, and a link that a crash interrupted:
// a phone and a desktop linked to it as device 7.
#include <gtest/gtest.h>

#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "engine/errors.h"
#include "engine/own_world.h"
#include "store/live_relay.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;

// Seeds the account and state of a phone and its desktop, then makes a public call or restarts the
// phone and checks what is left. The state's Closing list ties the tests together: unlinking adds
// a mailbox due later, rolling back a broken link adds one due at once, and CloseDue works off
// those that are due. Restarts matter because the list, the pending closes and the link mark must
// agree in the store as well as in memory. Tests that imitate a crash therefore write both the
// account and the state before they reopen the phone.
constexpr core::DevID kDesk{7};

class DevicesTest : public testing::OwnWorld {
 protected:
  State StateOf(Engine& e) {
    State copy;
    EngineInternals::With(e, [&](core::Account&, State& s, Prefs&) { copy = s; });
    return copy;
  }
  // Gives 0 when the account has no device list.
  int64_t ListVer(Engine& e) {
    int64_t ver = 0;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
      if (const core::DeviceList* l = core::MyDevices(a)) ver = l->Ver;
    });
    return ver;
  }
  // Closes and destroys the old engine before a new one opens. phone_ is empty until the caller
  // assigns the result, so a call that ignores it leaves the test without a phone.
  std::unique_ptr<Engine> ReopenPhone() {
    phone_->Close();
    phone_.reset();
    return Open();
  }
};

TEST_F(DevicesTest, RowsOnBothDevices) {
  // Moves now away from the time of the link, so the desktop's listing time, now - 5,000, cannot
  // be mistaken for its own "seen now".
  clock_.Advance(5'000);
  EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) { s.Seen[kDesk] = 1'234; });
  const std::vector<DeviceInfo> phone = phone_->Devices();
  ASSERT_EQ(phone.size(), 2u);
  EXPECT_EQ(phone[0].ID.v, 0u);
  EXPECT_TRUE(phone[0].This);
  // A device's own row shows the current time rather than a stored mark.
  EXPECT_EQ(phone[0].Seen, clock_.Now().count());
  EXPECT_EQ(phone[1], (DeviceInfo{kDesk, "Компьютер", 2, clock_.Now().count() - 5'000, 1'234, false}));
  const std::vector<DeviceInfo> desk = desk_->Devices();
  ASSERT_EQ(desk.size(), 2u);
  EXPECT_EQ(desk[0].Seen, 0) << "a linked device keeps no times of the others";
  EXPECT_TRUE(desk[1].This);
  EXPECT_EQ(desk[1].Seen, clock_.Now().count());
  EXPECT_TRUE(desk_->Linked());
  EXPECT_FALSE(phone_->Linked());
}

TEST_F(DevicesTest, WithoutAListOneEmptyRow) {
  // A disk of its own with nothing on it, so this engine has no device list to show.
  auto blank = Engine::OpenOn(std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk()), vault_,
                              relay_.Base(), clock_, Options());
  ASSERT_TRUE(blank);
  EXPECT_EQ((*blank)->Devices(), std::vector<DeviceInfo>{DeviceInfo{.This = true}});
  (*blank)->Close();
}

TEST_F(DevicesTest, UnlinkRefusals) {
  struct Case {
    const char* name;
    Engine* e;
    core::DevID id;
    bool linking;
    // The error is compared by kind with Is, and the list must still have both devices after each
    // refusal.
    const Error& want;
  } cases[] = {
      {"on a linked device", desk_.get(), core::DevID{0}, false, core::ErrNotPrimary()},
      {"the main device", phone_.get(), core::DevID{0}, false, core::ErrDevList()},
      {"an unlisted device", phone_.get(), core::DevID{99}, false, core::ErrDevList()},
      {"while a link is under way", phone_.get(), kDesk, true, ErrLinkBusy()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, to 0 as well, so a mark from one case cannot cause the refusal in
    // another.
    EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) { s.Linking = {c.linking ? 8u : 0u}; });
    Status s = c.e->Unlink(c.id);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(c.want)) << s.error().Message();
    EXPECT_EQ(phone_->Devices().size(), 2u);
  }
}

TEST_F(DevicesTest, FailedWriteLeavesTheDeviceListed) {
  const int64_t ver = ListVer(*phone_);
  // Only writes of the state record fail. Unlinking changes the list, the pending closes and the
  // outbox together, so all three must be taken back when one record cannot be written.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"state"}});
  Status s = phone_->Unlink(kDesk);
  ASSERT_FALSE(s);
  EXPECT_EQ(phone_->Devices().size(), 2u);
  EXPECT_EQ(ListVer(*phone_), ver);
  EXPECT_TRUE(StateOf(*phone_).Closing.empty());
  EXPECT_EQ(EngineInternals::OutboxRows(*phone_), 0u) << "the notice went with the undo";
  disk_->Heal();
  // What the store holds agrees: the device is still listed after a restart.
  phone_ = ReopenPhone();
  ASSERT_EQ(phone_->Devices().size(), 2u);

  ASSERT_TRUE(phone_->Unlink(kDesk));
  EXPECT_EQ(phone_->Devices().size(), 1u);
  // The list without the device is a new version, higher than the one the failed attempt had to
  // restore.
  EXPECT_GT(ListVer(*phone_), ver);
  const State after = StateOf(*phone_);
  ASSERT_EQ(after.Closing.size(), 1u);
  // At is the time the close falls due, here two minutes after the unlink.
  EXPECT_EQ(after.Closing[0].At, clock_.Now().count() + 120'000);
  const std::vector<Outgoing> rows = EngineInternals::Outbox(*phone_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Dev, kDesk) << "the notice goes to the removed device only";
}

TEST_F(DevicesTest, ClosingBacksOffAndSurvivesRestarts) {
  const store::testing::Box box = store::testing::NewBox();
  relay_.OpenBox(box);
  const int64_t start = clock_.Now().count();
  // The first mailbox is due now and really exists on the relay. The second was never opened there
  // and falls due in an hour; the waits below add up to 183 s, so it stays untouched through the
  // loop.
  EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) {
    s.Closing = {ClosingBox{.Sec = Secret(ByteView(box.secret)), .At = start},
                 ClosingBox{.Sec = Secret(Bytes(32, 9)), .At = start + 3'600'000}};
  });
  relay_.faults().Force({.path = "/v1/box/close", .box = box.addr}, {.status = 500});
  // The wait starts at 1 s and doubles after each failure up to a cap of 60 s: after 32 s comes
  // 60, not 64.
  for (int64_t wait : {1'000, 2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000}) {
    EngineInternals::CloseDue(*phone_);
    const State s = StateOf(*phone_);
    ASSERT_EQ(s.Closing.size(), 2u);
    EXPECT_EQ(s.Closing[0].Wait, wait);
    EXPECT_EQ(s.Closing[0].At, clock_.Now().count() + wait);
    // Not yet due: nothing is tried.
    clock_.Advance(wait - 1);
    // Counting requests at the relay proves that nothing was tried 1 ms before the due time. The
    // last millisecond then makes the entry due for the next round.
    const int64_t tries = relay_.Requests("/v1/box/close");
    EngineInternals::CloseDue(*phone_);
    EXPECT_EQ(relay_.Requests("/v1/box/close"), tries);
    clock_.Advance(1);
  }
  phone_ = ReopenPhone();
  // Both entries come back from the store, and the first is already due, so the next call closes
  // it as soon as the fault is lifted.
  ASSERT_EQ(StateOf(*phone_).Closing.size(), 2u);
  relay_.faults().Clear();
  EngineInternals::CloseDue(*phone_);
  EXPECT_FALSE(relay_.server().mailboxes().Exists(box.addr));
  ASSERT_EQ(StateOf(*phone_).Closing.size(), 1u);
  // A mailbox already gone counts as closed.
  clock_.Advance(3'600'000);
  EngineInternals::CloseDue(*phone_);
  EXPECT_TRUE(StateOf(*phone_).Closing.empty());
}

// A crash after the device was listed but before the pack was confirmed:
// the next start takes the device off again and closes its mailbox at once.
TEST_F(DevicesTest, InterruptedLinkIsRolledBackAtStart) {
  const int64_t ver = ListVer(*phone_);
  EngineInternals::With(*phone_, [&](core::Account& a, State& s, Prefs&) {
    s.Linking = kDesk;
    s.LinkPre = ver - 1;
    // The mark of the own devices is below the list's version, which means the new list never went
    // out to them. This tells an unfinished link from a confirmed one at the start.
    a.Own->DevsSent = ver - 1;
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
  // The state is written as the link wrote it.
  {
    // SaveAcc covers the account; the state record is put separately. The block lets go of the
    // store handle before the phone is closed.
    auto st = EngineInternals::Store(*phone_);
    State s = StateOf(*phone_);
    ASSERT_TRUE(st->Put("state", s));
  }
  phone_ = ReopenPhone();
  EXPECT_EQ(phone_->Devices().size(), 1u);
  const State s = StateOf(*phone_);
  EXPECT_EQ(s.Linking.v, 0u);
  EXPECT_EQ(s.LinkPre, 0);
  ASSERT_EQ(s.Closing.size(), 1u);
  // Due at once, without the two minutes that an ordinary unlink gives.
  EXPECT_EQ(s.Closing[0].At, clock_.Now().count());
  int64_t sent = 0;
  EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { sent = a.Own->DevsSent; });
  // Taking the device off makes a new list version, so the mark has to follow it, or it would
  // point to a version that is no longer current.
  EXPECT_EQ(sent, ListVer(*phone_)) << "the pre-link version moved to the re-issued one";
}

// The confirmed link whose last state write failed: the list already went
// to the own devices, so the start only clears the mark.
TEST_F(DevicesTest, ConfirmedLinkIsKeptAtStart) {
  const int64_t ver = ListVer(*phone_);
  EngineInternals::With(*phone_, [&](core::Account& a, State& s, Prefs&) {
    s.Linking = kDesk;
    s.LinkPre = ver - 1;
    // The one difference from the interrupted link: the mark equals the list's version, so the
    // device stays and no mailbox is closed.
    a.Own->DevsSent = ver;
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
  {
    auto st = EngineInternals::Store(*phone_);
    ASSERT_TRUE(st->Put("state", StateOf(*phone_)));
  }
  phone_ = ReopenPhone();
  EXPECT_EQ(phone_->Devices().size(), 2u);
  EXPECT_EQ(StateOf(*phone_).Linking.v, 0u);
  EXPECT_TRUE(StateOf(*phone_).Closing.empty());
}

}  // namespace
}  // namespace zelvo::engine
