// The PIN lock: the pause table and how a pause is carried across restarts,
// the failure written before any hashing, the cost of every entry, the PIN
// settings and their rollback when "prefs" cannot be written.
#include "engine/lock/lock.h"

#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/lock_world.h"

namespace zelvo::engine {
namespace {

using std::chrono::milliseconds;
using store::testkit::DiskOp;
using testing::kDuressPin;
using testing::kOther;
using testing::kPin;
using testing::kTestCost;

// Checks the engine's PIN lock from both sides: the live record through Lock and the one on disk
// through Stored. Tests earn a pause with wrong entries or plant one with SetPause, move the
// manual boot clock or the wall clock, and reopen the engine where the state has to survive a
// restart. Injected disk faults and the hash hook show the order inside a call: the entry is
// counted and written first, hashed next, and cleared if it was right. PinHashRuns tells whether
// an entry was tested at all.
class LockTest : public testing::LockWorld {
 protected:
  void Reopen() {
    // The old engine is destroyed before the disk is opened again, so what the new one knows about
    // the lock comes from the stored record.
    e_.reset();
    e_ = Open();
    ASSERT_TRUE(e_);
  }
  void SetPause(const PauseState& p) {
    // Writes the pause fields without any PIN entry. It dereferences the lock record, so a PIN
    // must be set first.
    ASSERT_TRUE(EngineInternals::EditPrefs(*e_, [&](Prefs& prefs) { setPause(*prefs.Lock, p); }));
  }
  static bool Injected(const Status& s) {
    // Searches for the disk's message inside the error text, so the match still holds when other
    // words surround it.
    return !s && s.error().Message().find(store::testkit::FaultDisk::kMessage) != std::string::npos;
  }
};

TEST(PinForm, Table) {
  // A PIN is 6 to 12 ASCII digits. The last row is six Arabic-Indic digits, which are digits in
  // Unicode but are refused here.
  struct Case {
    std::string pin;
    bool ok;
  } cases[] = {{"123456", true},         {"123456789012", true}, {"12345", false},   {"1234567890123", false},
               {"12345a", false},        {"123 456", false},     {" 123456", false}, {"", false},
               {"\u0661\u0662\u0663\u0664\u0665\u0666", false}};
  for (const Case& c : cases) EXPECT_EQ(validPIN(c.pin), c.ok) << c.pin;
}

TEST(BootClocks, KeysAndReadings) {
  ProcessBootClock proc;
  const BootReading a = proc.Read();
  ASSERT_EQ(a.key.size(), 17u);
  EXPECT_EQ(a.key[0], 'p');
  EXPECT_EQ(a.key, proc.Read().key);
  // The key belongs to the clock object, not to the machine, so two process clocks never pass for
  // the same boot.
  EXPECT_NE(a.key, ProcessBootClock().Read().key);
  LinuxBootClock linux_clock;
  const BootReading b1 = linux_clock.Read();
  const BootReading b2 = linux_clock.Read();
  EXPECT_EQ(b1.key, b2.key);
  EXPECT_LE(b1.since, b2.since);
  // Two clocks of one boot agree on its key: a restart keeps counting.
  EXPECT_EQ(LinuxBootClock().Read().key, b1.key);
}

TEST_F(LockTest, PauseTable) {
  WithPIN();
  // Four wrong entries are free, the fifth costs 30 s, and each further one doubles the pause
  // until the cap of an hour: after 1920 s the next would be 3840 s and becomes 3600 s.
  const int64_t want_s[] = {0, 0, 0, 0, 30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
  int64_t fails = 0;
  for (int64_t want : want_s) {
    SCOPED_TRACE(fails + 1);
    PinCheck wrong = e_->CheckPIN(kOther);
    ASSERT_FALSE(wrong.status);
    EXPECT_TRUE(wrong.status.error().Is(ErrLockPin()));
    EXPECT_EQ(wrong.wait, milliseconds(want * 1000));
    EXPECT_EQ(Lock().Fails, ++fails);
    if (want == 0) continue;
    // Inside the pause every entry waits, the right one too, uncounted.
    boot_->Advance(want * 1000 - 7'000);
    for (const char* pin : {kPin, kOther}) {
      PinCheck paused = e_->CheckPIN(pin);
      ASSERT_FALSE(paused.status);
      EXPECT_TRUE(paused.status.error().Is(ErrLockWait()));
      EXPECT_EQ(paused.wait, milliseconds(7'000));
    }
    EXPECT_EQ(Lock().Fails, fails);
    // Serves the last 7 s, so the next wrong entry is tested and counted again instead of being
    // turned away.
    boot_->Advance(7'000);
  }
  EXPECT_TRUE(e_->CheckPIN(kPin).status);
  EXPECT_EQ(pauseState(Lock()), PauseState{});
  EXPECT_EQ(pauseState(*Stored()), PauseState{});
}

TEST_F(LockTest, PauseAcrossRestarts) {
  WithPIN();
  const int64_t mono = 1'000'000;
  const int64_t wall = clock_.Now().count();
  struct Case {
    const char* what;
    // The values are, in order, the failures, the old wall-clock end, the pause left in ms, the
    // boot key and the boot-clock reading at which that remainder was taken.
    PauseState stored;
    std::string key;     // boot key at the check
    int64_t mono_at;     // boot-clock reading at the check
    int64_t wall_shift;  // wall clock moved by
    int64_t left;        // the pause served; 0: the right PIN passes
    bool rewritten;      // the stored pause fields changed
  } cases[] = {
      {"same boot runs down", {5, 0, 20'000, "boot-1", mono}, "boot-1", mono + 5'000, 0, 15'000, true},
      {"under a second apart", {5, 0, 20'000, "boot-1", mono}, "boot-1", mono + 500, 0, 19'500, false},
      {"another boot", {5, 0, 20'000, "boot-1", mono}, "boot-2", mono + 5'000, 0, 20'000, true},
      {"clock went back", {5, 0, 20'000, "boot-1", mono}, "boot-1", mono - 5'000, 0, 20'000, true},
      {"wall clock jump", {5, 0, 20'000, "boot-1", mono}, "boot-1", mono + 5'000, 7'200'000, 15'000, true},
      {"served", {5, 0, 20'000, "boot-1", mono}, "boot-1", mono + 25'000, 0, 0, true},
      {"old until", {5, wall + 40'000, 0, "", 0}, "boot-1", mono, 0, 40'000, true},
      {"old until capped", {12, wall + 9'000'000, 0, "", 0}, "boot-1", mono, 0, 3'600'000, true},
      {"old until past", {5, wall - 1, 0, "", 0}, "boot-1", mono, 0, 0, true},
  };
  // On the same boot the elapsed time is taken off: 20,000 less 5,000 leaves 15,000 ms, whatever
  // the wall clock did. With another boot key, or a reading that went back, the elapsed time is
  // unknown and the full 20,000 is served again. An old wall-clock end is turned into a remainder,
  // so 9,000,000 ms ahead is cut to 3,600,000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock_.Set(wall);
    boot_->Set("boot-1", mono);
    SetPause(c.stored);
    Reopen();
    // The clocks move after the engine has reopened, so the new time is first met by the check
    // below.
    boot_->Set(c.key, c.mono_at);
    clock_.Advance(c.wall_shift);
    PinCheck got = e_->CheckPIN(kPin);
    if (c.left == 0) {
      EXPECT_TRUE(got.status);
      continue;
    }
    ASSERT_FALSE(got.status);
    EXPECT_TRUE(got.status.error().Is(ErrLockWait()));
    EXPECT_EQ(got.wait, milliseconds(c.left));
    const LockCfg stored = *Stored();
    EXPECT_EQ(stored.Fails, c.stored.Fails);
    // Whatever form the pause was stored in, the wall-clock end is zero after the check, so a
    // later change of the wall clock cannot shorten it.
    EXPECT_EQ(stored.Until, 0);
    // After 500 ms the caller is told 19,500 but the record stays as it was: progress under a
    // second is not worth a write. Nothing is lost, as the old remainder and reading still give
    // the right answer next time.
    EXPECT_EQ(pauseState(stored) != c.stored, c.rewritten);
    if (c.rewritten) {
      EXPECT_EQ(stored.Wait, c.left);
      EXPECT_EQ(stored.Boot, c.key);
      EXPECT_EQ(stored.Mono, c.mono_at);
    }
  }
}

TEST_F(LockTest, DefaultBootClockServesThePauseAgainAfterARestart) {
  SetBootClock(nullptr);
  WithPIN();
  for (int i = 0; i < 5; ++i) (void)e_->CheckPIN(kOther);
  // A new process has a new default clock: the last remainder again.
  SetBootClock(std::make_shared<ProcessBootClock>());
  // The new clock has another key, so the stored remainder cannot be run down and the whole 30 s
  // starts over.
  Reopen();
  PinCheck got = e_->CheckPIN(kPin);
  ASSERT_FALSE(got.status);
  EXPECT_TRUE(got.status.error().Is(ErrLockWait()));
  EXPECT_EQ(got.wait, milliseconds(30'000));
}

TEST_F(LockTest, FailedCountWriteTestsNothing) {
  WithPIN();
  const LockCfg before = Lock();
  const int64_t runs = PinHashRuns();
  FailPrefsWrites();
  // Even the right PIN is not tested when its count cannot be written; otherwise guesses on a
  // failing disk would be free.
  PinCheck got = e_->CheckPIN(kPin);
  EXPECT_TRUE(Injected(got.status));
  EXPECT_EQ(PinHashRuns(), runs);
  EXPECT_EQ(Lock(), before);
}

TEST_F(LockTest, FailedWritesKeepTheOldRecord) {
  // The nth write of "prefs" fails: 1 is the count of the entry itself,
  // the last is the method's own change. Only a failed reset after a right
  // PIN leaves the counted entry behind, as the error says.
  struct Case {
    const char* what;
    int nth;
    int64_t fails;
    std::function<Status(Engine&)> run;
  } cases[] = {
      {"check: reset", 2, 1, [](Engine& e) { return e.CheckPIN(kPin).status; }},
      {"SetPIN: count", 1, 0, [](Engine& e) { return e.SetPIN(kPin, kOther); }},
      {"SetPIN: install", 2, 0, [](Engine& e) { return e.SetPIN(kPin, kOther); }},
      {"SetLock: count", 1, 0, [](Engine& e) { return e.SetLock(kPin, true, true, 60); }},
      {"SetLock", 3, 0, [](Engine& e) { return e.SetLock(kPin, true, true, 60); }},
      {"ClearPIN", 3, 0, [](Engine& e) { return e.ClearPIN(kPin); }},
      {"SetDuress", 3, 0, [](Engine& e) { return e.SetDuress(kPin, "2222222222"); }},
      {"ClearDuress", 3, 0, [](Engine& e) { return e.ClearDuress(kPin); }},
  };
  WithPIN();
  ASSERT_TRUE(e_->SetDuress(kPin, kDuressPin));
  const LockCfg before = Lock();
  // Rows with nth 3 let the count and the reset through, so the right PIN has already cleared its
  // entry when the method's own change fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the last row left behind. It must come before Inject, since it writes "prefs"
    // itself and would be taken for the first write.
    SetPause({});
    disk_->Inject({.op = DiskOp::kWrite, .names = {"prefs"}, .nth = c.nth});
    EXPECT_TRUE(Injected(c.run(*e_)));
    disk_->Heal();
    LockCfg want = before;
    // Builds the expected record with the production counter at 1,000,000 ms, the manual clock's
    // starting reading, which this test never moves.
    if (c.fails > 0) countFailure(want, boot_->Read().key, 1'000'000);
    EXPECT_EQ(Lock(), want);
    EXPECT_EQ(*Stored(), want);
  }
}

TEST_F(LockTest, AttemptCountedBeforeHashing) {
  WithPIN();
  // A process ending while it hashes: what the next start reads.
  std::optional<int64_t> stored_fails;
  SetPinHashHook([&] {
    // Keeps the value seen by the first hash run; the later run of the same check must not replace
    // it.
    if (!stored_fails) stored_fails = Stored()->Fails;
  });
  EXPECT_TRUE(e_->CheckPIN(kPin).status);
  ASSERT_TRUE(stored_fails.has_value());
  // The PIN is right, yet the disk shows one failure during the hash. Ending the process at that
  // moment therefore does not save the entry from being counted.
  EXPECT_EQ(*stored_fails, 1);
}

TEST_F(LockTest, TwoArgon2RunsPerWellFormedEntry) {
  struct Case {
    std::string pin;
    int64_t runs;
  } cases[] = {{kPin, 2},       {kOther, 2},       {kDuressPin, 2},  {"12345", 0},
               {"1234567890123", 0}, {"12345a", 0}, {"123 456", 0}, {"\u0661\u0662\u0663\u0664\u0665\u0666", 0}};
  WithPIN();
  // The runs must be the same with and without a duress PIN, so the work done does not show
  // whether one is set.
  for (bool duress : {false, true}) {
    if (duress) {
      ASSERT_TRUE(e_->SetDuress(kPin, kDuressPin));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pin + (duress ? " with duress" : ""));
      // Without this the wrong entries of one pass would add up to a pause, and a pause turns away
      // the right PIN as well.
      SetPause({});
      const int64_t runs = PinHashRuns();
      (void)e_->CheckPIN(c.pin);
      EXPECT_EQ(PinHashRuns() - runs, c.runs);
    }
  }
}

TEST_F(LockTest, DuressEntryLeavesNoTrace) {
  WithPIN();
  ASSERT_TRUE(e_->SetDuress(kPin, kDuressPin));
  for (int i = 0; i < 4; ++i) (void)e_->CheckPIN(kOther);
  PinCheck got = e_->CheckPIN(kDuressPin);
  ASSERT_FALSE(got.status);
  EXPECT_TRUE(got.status.error().SameAs(ErrDuress()));
  EXPECT_EQ(Lock().Fails, 4);
  EXPECT_EQ(Stored()->Fails, 4);
  (void)e_->CheckPIN(kOther);  // the fifth: a pause
  // The fifth failure has started a pause, but the duress PIN is still recognised inside it, where
  // the main PIN would have to wait.
  got = e_->CheckPIN(kDuressPin);
  ASSERT_FALSE(got.status);
  EXPECT_TRUE(got.status.error().SameAs(ErrDuress()));
  EXPECT_EQ(Lock().Fails, 5);
}

TEST_F(LockTest, NoPin) {
  const int64_t runs = PinHashRuns();
  // The last call offers a malformed duress PIN and still gets ErrLockNoPin, so the missing PIN is
  // noticed before the form is judged.
  for (Status s : {e_->CheckPIN(kPin).status, e_->SetLock(kPin, true, false, 0), e_->ClearPIN(kPin),
                   e_->ClearDuress(kPin), e_->SetDuress(kPin, "12")}) {
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrLockNoPin()));
  }
  EXPECT_EQ(PinHashRuns(), runs);
  EXPECT_EQ(e_->LockState(), LockInfo{});
  EXPECT_FALSE(e_->LockCopy().has_value());
}

TEST_F(LockTest, SetPinForms) {
  WithPIN();
  for (const char* bad : {"12345", "1234567890123", "12345a"}) {
    // The old PIN is wrong here too, but the form of the new one is judged first, so the entry is
    // neither tested nor counted.
    Status s = e_->SetPIN(kOther, bad);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrLockPinForm())) << bad;
  }
  EXPECT_EQ(Lock().Fails, 0);
  Status wrong = e_->SetPIN(kOther, "222222");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrLockPin()));
  EXPECT_EQ(Lock().Fails, 1);
}

TEST_F(LockTest, ChangingThePinKeepsSwitchesAndDuress) {
  WithPIN();
  ASSERT_TRUE(e_->SetLock(kPin, true, true, 300));
  ASSERT_TRUE(e_->SetDuress(kPin, kDuressPin));
  (void)e_->CheckPIN(kOther);
  // Taken after a wrong entry, so the blank pause state below proves that the change cleared the
  // count.
  const LockCfg before = Lock();
  ASSERT_TRUE(e_->SetPIN(kPin, kOther));
  const LockCfg after = Lock();
  EXPECT_NE(after.Hash, before.Hash);
  EXPECT_NE(after.Salt, before.Salt);
  EXPECT_EQ(pauseState(after), PauseState{});
  EXPECT_EQ(std::tie(after.On, after.Bio, after.After), std::tie(before.On, before.Bio, before.After));
  EXPECT_EQ(std::tie(after.DHash, after.DSalt, after.DT, after.DM, after.DP),
            std::tie(before.DHash, before.DSalt, before.DT, before.DM, before.DP));
  EXPECT_EQ((PinCost{after.T, after.M, after.P}), kTestCost);
  EXPECT_TRUE(e_->CheckPIN(kOther).status);
  EXPECT_TRUE(e_->CheckPIN(kPin).status.error().Is(ErrLockPin()));
  EXPECT_TRUE(e_->CheckPIN(kDuressPin).status.error().SameAs(ErrDuress()));
  EXPECT_EQ(e_->LockState(), (LockInfo{.PIN = true, .On = true, .Bio = true, .After = 300, .Duress = true}));
}

TEST_F(LockTest, RightOldPinWithDuressAsNewCountsNothing) {
  WithPIN();
  ASSERT_TRUE(e_->SetDuress(kPin, kDuressPin));
  // Five rounds, because five counted entries would start a pause and the right PIN below would
  // then be refused.
  for (int i = 0; i < 5; ++i) {
    Status s = e_->SetPIN(kPin, kDuressPin);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrLockPinOther()));
  }
  EXPECT_EQ(Lock().Fails, 0);
  EXPECT_EQ(Stored()->Fails, 0);
  EXPECT_TRUE(e_->CheckPIN(kPin).status);
}

TEST_F(LockTest, SetLockRules) {
  WithPIN();
  // The old PIN is right, but 120 is not an accepted delay, while 300 and 3600 are. The refusal
  // leaves no failure behind.
  Status bad = e_->SetLock(kPin, true, false, 120);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrLockAfter()));
  EXPECT_EQ(Lock().Fails, 0);
  ASSERT_TRUE(e_->SetLock(kPin, false, true, 3600));
  // Bio was asked for, but it does not stay on when the lock itself is off.
  EXPECT_FALSE(Lock().Bio);
  EXPECT_EQ(e_->LockState(), (LockInfo{.PIN = true, .On = false, .Bio = false, .After = 3600}));
}

TEST_F(LockTest, ClearPinWaitsForHiddenChats) {
  AddContact("c1", "n1");
  const std::string group = AddGroup('a', "G");
  WithPIN();
  ASSERT_TRUE(e_->SetDuress(kPin, kDuressPin));
  Edit(group, [](ChatPrefs& c) { c.Hidden = true; });
  // This mark belongs to no existing chat. It is still there when ClearPIN succeeds below, so it
  // does not hold the PIN in place.
  Edit("gone", [](ChatPrefs& c) { c.Hidden = true; });  // a deleted contact's mark
  Status s = e_->ClearPIN(kPin);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrLockHiddenLeft()));
  Edit(group, [](ChatPrefs& c) { c.Hidden = false; });
  ASSERT_TRUE(e_->ClearPIN(kPin));
  EXPECT_FALSE(Live().Lock.has_value());
  // The whole record goes, duress PIN included, not just the main hash.
  EXPECT_FALSE(Stored().has_value());
  EXPECT_EQ(e_->LockState(), LockInfo{});
}

TEST_F(LockTest, LockCopyIsDeep) {
  WithPIN();
  std::optional<LockCfg> copy = e_->LockCopy();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(*copy, Lock());
  // One flipped bit in the copy must not reach the engine's record, or the right PIN would stop
  // working.
  copy->Hash[0] ^= 1;
  EXPECT_NE(*copy, Lock());
  EXPECT_TRUE(e_->CheckPIN(kPin).status);
}

TEST_F(LockTest, RealCosts) {
  // An empty cost brings back the default. The costs are set before the PIN because they are
  // stored beside the hash when it is made.
  SetMainPinCost({});
  SetDuressCost({3, 262'144, 4});
  WithPIN();
  ASSERT_TRUE(e_->SetDuress(kPin, kDuressPin));
  const LockCfg l = Lock();
  EXPECT_EQ((PinCost{l.T, l.M, l.P}), kMainPinCost);
  EXPECT_EQ((PinCost{l.DT, l.DM, l.DP}), (PinCost{3, 262'144, 4}));
  EXPECT_TRUE(e_->CheckPIN(kDuressPin).status.error().SameAs(ErrDuress()));
}

}  // namespace
}  // namespace zelvo::engine
