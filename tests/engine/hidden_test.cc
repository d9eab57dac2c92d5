// Hidden chats: only the main device hides and lists them; hiding needs a
// PIN and takes the chat off the pins and folders; the hidden set reaches
// the own devices, and when it cannot be queued the error is returned and
// the set goes again at the next start.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/errors.h"
#include "engine/lock_world.h"
#include "engine/own_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kOther;
using testing::kPin;
using testing::Running;
using testing::WaitUntil;

// The phone is the device that may hide chats and the linked desktop is the one refused. Tests
// change chats through the engine's own calls and look at prefs and state through EngineInternals,
// so an effect is checked where it is kept and not just by the returned status.
class HiddenTest : public testing::OwnWorld, protected testing::TestPinSettings {
 protected:
  // Runs after OwnWorld::SetUp, which must come first because phone_ is used here. The contacts
  // and groups go straight into the account in memory.
  void SetUp() override {
    OwnWorld::SetUp();
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      // The first pair names its type so the braced ones after it can follow. "only" gets Group
      // set, which makes it a contact that SetHidden refuses.
      for (auto [id, only] : {std::pair{"c1", false}, {"c2", false}, {"only", true}}) {
        auto c = std::make_shared<core::Contact>();
        c->ID = id;
        c->Name = id;
        c->Group = only;
        a.Contacts.push_back(c);
      }
      for (char fill : {'a', 'b'}) {
        auto g = std::make_shared<core::GroupState>();
        g->ID = std::string(32, fill);
        g->Name = std::string(1, fill);
        a.Groups.push_back(g);
      }
    });
  }
  // Returns a copy, and a default ChatPrefs when the chat has no entry. A missing entry and an
  // all-zero one look alike here; HasEntry tells them apart.
  ChatPrefs CP(const std::string& chat) {
    ChatPrefs out;
    EngineInternals::With(*phone_, [&](core::Account&, State&, Prefs& p) {
      if (auto it = p.Chats.find(chat); it != p.Chats.end()) out = it->second;
    });
    return out;
  }
  bool HasEntry(const std::string& chat) {
    bool has = false;
    EngineInternals::With(*phone_, [&](core::Account&, State&, Prefs& p) { has = p.Chats.contains(chat); });
    return has;
  }
  bool Owed(Engine& e) {
    bool owed = false;
    EngineInternals::With(e, [&](core::Account&, State& s, Prefs&) { owed = s.HidOwed; });
    return owed;
  }

  // A group's chat id is "g" plus its 32-character ID, while a contact's chat id is the bare ID.
  const std::string ga_ = "g" + std::string(32, 'a');
  const std::string gb_ = "g" + std::string(32, 'b');
};

TEST_F(HiddenTest, LinkedDeviceRefusesBeforeAnyCheck) {
  ASSERT_TRUE(desk_->SetPIN("", kPin));
  // Counted after SetPIN, so any hashing done there stays out of the comparison.
  const int64_t runs = PinHashRuns();
  for (bool on : {true, false}) {
    Status s = desk_->SetHidden(std::string(core::kOwnID), on);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(core::ErrNotPrimary()));
  }
  // kOther is the wrong PIN: had it been checked, the run count and Fails would both have moved.
  HiddenList h = desk_->HiddenChats(kOther);
  ASSERT_FALSE(h.check.status);
  EXPECT_TRUE(h.check.status.error().Is(core::ErrNotPrimary()));
  EXPECT_EQ(PinHashRuns(), runs);
  EXPECT_EQ(desk_->LockCopy()->Fails, 0);
}

TEST_F(HiddenTest, WhichChatsCanBeHidden) {
  // c1 can be hidden, so the missing PIN is the sole reason for this refusal. Below, the PIN is
  // set and the chat itself is the reason.
  Status no_pin = phone_->SetHidden("c1", true);
  ASSERT_FALSE(no_pin);
  EXPECT_TRUE(no_pin.error().Is(ErrLockNoPin()));
  EXPECT_TRUE(phone_->SetHidden("c1", false));  // showing needs no PIN here
  ASSERT_TRUE(phone_->SetPIN("", kPin));
  for (const std::string& chat : std::vector<std::string>{"self", "only", "nobody", "g" + std::string(32, 'c')}) {
    Status s = phone_->SetHidden(chat, true);
    ASSERT_FALSE(s) << chat;
    EXPECT_TRUE(s.error().Is(ErrChatNone())) << chat;
  }
  // A refused hide must not leave an empty prefs entry behind.
  EXPECT_FALSE(HasEntry("only"));
}

TEST_F(HiddenTest, HidingTakesThePinAndFoldersAndTellsTheOwnDevices) {
  ASSERT_TRUE(phone_->SetPIN("", kPin));
  ASSERT_TRUE(phone_->SetPinned(ga_, true));
  ASSERT_TRUE(phone_->SetFolder("", "one", {ga_, "c1"}));
  ASSERT_TRUE(phone_->SetFolder("", "two", {ga_}));
  // Taken after the pin and folder changes, so the growth checked below comes from hiding alone.
  const int64_t rows = phone_->Pending();
  ASSERT_TRUE(phone_->SetHidden(ga_, true));
  EXPECT_GT(phone_->Pending(), rows);
  EXPECT_TRUE(CP(ga_).Hidden);
  EXPECT_EQ(CP(ga_).Pin, 0);
  for (const Folder& f : phone_->Folders()) {
    EXPECT_EQ(std::count(f.Chats.begin(), f.Chats.end(), ga_), 0) << f.Name;
  }
  ASSERT_TRUE(phone_->SetHidden(ga_, false));
  EXPECT_FALSE(HasEntry(ga_));  // all zero: the entry goes
  // Showing the chat does not put it back: folder "two" held just this group and stays, empty.
  EXPECT_EQ(phone_->Folders()[1].Chats.size(), 0u);
}

TEST_F(HiddenTest, ShowingClearsAHeldBackReset) {
  ASSERT_TRUE(phone_->SetPIN("", kPin));
  ASSERT_TRUE(phone_->SetHidden("c1", true));
  // Set by hand, so the test needs no real reset to reach this state.
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, "c1", [](ChatPrefs& c) { c.ResetHid = true; }));
  ASSERT_TRUE(phone_->SetHidden("c1", false));
  EXPECT_FALSE(CP("c1").ResetHid);
  EXPECT_FALSE(CP("c1").Hidden);
}

TEST_F(HiddenTest, ListingNeedsThePin) {
  ASSERT_TRUE(phone_->SetPIN("", kPin));
  // Hidden in a mixed order on purpose: the list must come back as c1, c2, then the groups a and
  // b.
  for (const std::string& chat : std::vector<std::string>{gb_, "c2", ga_, "c1"}) ASSERT_TRUE(phone_->SetHidden(chat, true));
  // Written past SetHidden, which would refuse it; the listing must still leave this contact out.
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, "only", [](ChatPrefs& c) { c.Hidden = true; }));
  // Wrong tries one to four cost no wait, the fifth brings 30,000 ms. No try may return any chats.
  for (int i = 1; i <= 5; ++i) {
    HiddenList wrong = phone_->HiddenChats(kOther);
    ASSERT_FALSE(wrong.check.status);
    EXPECT_TRUE(wrong.check.status.error().Is(ErrLockPin()));
    EXPECT_EQ(wrong.check.wait, std::chrono::milliseconds(i == 5 ? 30'000 : 0));
    EXPECT_TRUE(wrong.contacts.empty() && wrong.groups.empty());
  }
  // The wait runs on the boot clock, so that is the one moved, by exactly the wait, before the
  // right PIN is tried.
  boot_->Advance(30'000);
  HiddenList h = phone_->HiddenChats(kPin);
  ASSERT_TRUE(h.check.status);
  std::vector<std::string> ids;
  for (const auto& c : h.contacts) ids.push_back(c.ID);
  for (const auto& g : h.groups) ids.push_back("g" + g.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", ga_, gb_}));
  // Hidden chats keep the PIN.
  Status clear = phone_->ClearPIN(kPin);
  // The PIN given was right, so the refusal comes from the chats still hidden.
  ASSERT_FALSE(clear);
  EXPECT_TRUE(clear.error().Is(ErrLockHiddenLeft()));
}

TEST_F(HiddenTest, UnsentSetIsReturnedAndSentAtTheNextStart) {
  ASSERT_TRUE(phone_->SetPIN("", kPin));
  // Just writes of "account" fail, and without nth they keep failing until Heal. The hidden flag
  // itself can still be set.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}});
  const int64_t rows = phone_->Pending();
  Status s = phone_->SetHidden(ga_, true);
  ASSERT_FALSE(s);
  EXPECT_TRUE(CP(ga_).Hidden);  // the change itself stays
  // The failed queueing leaves no row behind.
  EXPECT_EQ(phone_->Pending(), rows);
  disk_->Heal();
  EXPECT_TRUE(Owed(*phone_));
  phone_.reset();
  phone_ = Open();
  ASSERT_TRUE(phone_);
  // The debt outlives the engine: a fresh one on the same disk still has it.
  EXPECT_TRUE(Owed(*phone_));
  {
    // Nothing calls SetHidden again, so it is the running engine that clears the debt.
    Running run(*phone_);
    EXPECT_TRUE(WaitUntil([&] { return !Owed(*phone_); }));
  }
  EXPECT_FALSE(Owed(*phone_));
}

}  // namespace
}  // namespace zelvo::engine
