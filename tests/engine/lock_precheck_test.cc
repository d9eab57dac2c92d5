// The PIN checks a host runs on its own copy of the lock record before an
// engine opens: the same pause and count as the engine's check, the key
// keeper asked once per well-formed entry, chip refusals uncounted.
#include "engine/lock/lock_precheck.h"

#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/lock_world.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

using std::chrono::milliseconds;
using testing::kDuressPin;
using testing::kOther;
using testing::kPin;

// Puts a host's PIN check through its outcomes on records copied from a real engine. SetUp gives
// the engine a main and a duress PIN, then keeps two copies: the whole record for PreCheckPIN, and
// one stripped by NoHash for PreCheckWith. With sends an entry through PreCheckWith, using a
// scripted keeper that logs what it is asked and a save callback that counts its calls and can be
// made to fail. The tests then compare the returned status and wait with the counters left in the
// copy, the keeper's log and the number of hash runs.
class PreCheckTest : public testing::LockWorld {
 protected:
  void SetUp() override {
    LockWorld::SetUp();
    WithPIN();
    ASSERT_TRUE(e_->SetDuress(kPin, kDuressPin));
    full_ = e_->LockCopy();
    kept_ = NoHash(full_);
  }
  // The keeper: right for kPin, wrong otherwise, unless told to answer
  // something else.
  PinCheck With(std::string_view pin) {
    // The wall time passed in stands still in these tests. A pause runs down through boot_, the
    // manual boot clock that the fixture installs.
    return PreCheckWith(kept_, pin, clock_.Now(), save_, [&](std::string_view entered) -> Status {
      asked_.emplace_back(entered);
      // The entry is logged before a forced answer is returned, so asked_ also shows the calls
      // that fail this way.
      if (answer_) return Fail(*answer_);
      if (entered == kPin) return {};
      return Fail(ErrLockPin());
    });
  }

  std::optional<LockCfg> full_, kept_;
  std::vector<std::string> asked_;
  std::optional<Error> answer_;
  int saves_ = 0;
  bool saveFails_ = false;
  SaveLock save_ = [this]() -> Status {
    ++saves_;
    if (saveFails_) return Fail(Error::New("save failed"));
    return {};
  };
};

TEST_F(PreCheckTest, NoHashKeepsTheDuressFields) {
  ASSERT_TRUE(kept_.has_value());
  EXPECT_TRUE(kept_->Hash.empty());
  EXPECT_TRUE(kept_->Salt.empty());
  EXPECT_EQ((PinCost{kept_->T, kept_->M, kept_->P}), PinCost{});
  // The keeper judges the main PIN alone, so the duress fields must survive the stripping for a
  // duress entry to be recognised.
  EXPECT_EQ(std::tie(kept_->DHash, kept_->DSalt, kept_->DT, kept_->DM, kept_->DP),
            std::tie(full_->DHash, full_->DSalt, full_->DT, full_->DM, full_->DP));
  EXPECT_FALSE(NoHash(std::nullopt).has_value());
}

TEST_F(PreCheckTest, FullCopy) {
  struct Case {
    std::string pin;
    const Error* err;  // null: right
    int64_t fails;
  } cases[] = {{kOther, &ErrLockPin(), 1}, {kDuressPin, &ErrDuress(), 1}, {kPin, nullptr, 0},
               {"12345", &ErrLockPin(), 1}};
  // The rows share one record, so their order matters: the wrong PIN makes the count 1, the duress
  // PIN leaves it at 1 rather than 2, the right PIN clears it to 0, and the malformed entry makes
  // it 1 again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    PinCheck got = PreCheckPIN(full_, c.pin, clock_.Now(), save_);
    if (c.err == nullptr) {
      EXPECT_TRUE(got.status);
    } else {
      ASSERT_FALSE(got.status);
      EXPECT_TRUE(got.status.error().SameAs(*c.err));
    }
    EXPECT_EQ(full_->Fails, c.fails);
  }
  std::optional<LockCfg> none;
  EXPECT_TRUE(PreCheckPIN(none, kPin, clock_.Now(), save_).status.error().Is(ErrLockNoPin()));
  // A stripped copy has no main hash to compare with, so PreCheckPIN treats it like a missing
  // record.
  EXPECT_TRUE(PreCheckPIN(kept_, kPin, clock_.Now(), save_).status.error().Is(ErrLockNoPin()));
}

TEST_F(PreCheckTest, WrongPinsEarnThePause) {
  for (int i = 1; i <= 5; ++i) {
    PinCheck got = With(kOther);
    ASSERT_FALSE(got.status);
    EXPECT_TRUE(got.status.error().SameAs(ErrLockPin()));
    EXPECT_EQ(got.wait, milliseconds(i == 5 ? 30'000 : 0));
  }
  EXPECT_EQ(asked_.size(), 5u);
  EXPECT_EQ(kept_->Fails, 5);
  boot_->Advance(10'000);
  // 10 s of the 30 s have passed, so even the right PIN is refused with 20 s left, and the
  // keeper's log stays at five entries.
  PinCheck paused = With(kPin);
  ASSERT_FALSE(paused.status);
  EXPECT_TRUE(paused.status.error().SameAs(ErrLockWait()));
  EXPECT_EQ(paused.wait, milliseconds(20'000));
  EXPECT_EQ(asked_.size(), 5u);
  boot_->Advance(20'000);
  EXPECT_TRUE(With(kPin).status);
  EXPECT_EQ(pauseState(*kept_), PauseState{});
}

TEST_F(PreCheckTest, ChipRefusalsCountNothing) {
  (void)With(kOther);
  // One wrong entry comes first so that the state is not blank: a chip refusal that cleared the
  // count would show up just as one that raised it.
  const PauseState before = pauseState(*kept_);
  for (const Error* chip : {&ErrChipWait(), &ErrChipDown()}) {
    answer_ = *chip;
    PinCheck got = With(kPin);
    ASSERT_FALSE(got.status);
    EXPECT_TRUE(got.status.error().SameAs(*chip));
    EXPECT_EQ(pauseState(*kept_), before);
  }
  // A keeper's own chip-down error that says why still counts as the chip's.
  const Error down_why = i18n::WithCause(Error::New("connection refused"), ErrChipDown());
  answer_ = down_why;
  PinCheck down = With(kPin);
  ASSERT_FALSE(down.status);
  // The caller gets the keeper's own error back with its cause, not a bare ErrChipDown.
  EXPECT_TRUE(down.status.error().SameAs(down_why));
  EXPECT_EQ(pauseState(*kept_), before);
  // Any other keeper error stays counted.
  answer_ = Error::New("keeper broke");
  PinCheck got = With(kPin);
  ASSERT_FALSE(got.status);
  EXPECT_TRUE(got.status.error().SameAs(*answer_));
  EXPECT_EQ(kept_->Fails, before.Fails + 1);
}

TEST_F(PreCheckTest, DuressAsksTheKeeperOnceAndLeavesNoTrace) {
  (void)With(kOther);
  asked_.clear();
  const int64_t runs = PinHashRuns();
  PinCheck got = With(kDuressPin);
  ASSERT_FALSE(got.status);
  EXPECT_TRUE(got.status.error().SameAs(ErrDuress()));
  EXPECT_EQ(asked_, std::vector<std::string>{kDuressPin});
  // The scripted keeper hashes nothing, so both runs belong to the check itself, the same number
  // the engine spends on an entry.
  EXPECT_EQ(PinHashRuns() - runs, 2);
  EXPECT_EQ(kept_->Fails, 1);
}

TEST_F(PreCheckTest, MalformedEntriesCountButCostNothing) {
  const int64_t runs = PinHashRuns();
  for (const char* bad : {"12345", "1234567890123", "12 456"}) {
    PinCheck got = With(bad);
    ASSERT_FALSE(got.status);
    EXPECT_TRUE(got.status.error().SameAs(ErrLockPin()));
  }
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(PinHashRuns(), runs);
  EXPECT_EQ(kept_->Fails, 3);
}

TEST_F(PreCheckTest, FailedSaveWhileCountingTestsNothing) {
  saveFails_ = true;
  const PauseState before = pauseState(*kept_);
  const int64_t runs = PinHashRuns();
  PinCheck got = With(kPin);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().Message(), "save failed");
  // The copy in memory goes back to its earlier state too, so it does not run ahead of what was
  // saved.
  EXPECT_EQ(pauseState(*kept_), before);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(PinHashRuns(), runs);
  std::optional<LockCfg> none;
  EXPECT_TRUE(PreCheckWith(none, kPin, clock_.Now(), save_, [](std::string_view) { return Status(); })
                  .status.error()
                  .Is(ErrLockNoPin()));
  // A null keeper is answered as if no PIN were set, although the record is there.
  EXPECT_TRUE(PreCheckWith(kept_, kPin, clock_.Now(), save_, nullptr).status.error().Is(ErrLockNoPin()));
}

TEST(PinKey, SameInputsSameKey) {
  const Bytes salt(16, 7);
  Secret a = PINKey(kPin, salt);
  // PINKey takes no cost; it must match PINKeyP at kMainPinCost, or a key derived one way could
  // not be derived again the other way.
  Secret b = PINKeyP(kPin, salt, kMainPinCost);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_TRUE(ConstantTimeEqual(a.view(), b.view()));
  EXPECT_FALSE(ConstantTimeEqual(a.view(), PINKeyP(kPin, Bytes(16, 8), kMainPinCost).view()));
  // The key is not the plain PIN hash of the same salt.
  EXPECT_FALSE(ConstantTimeEqual(a.view(), pinHashP(kPin, salt, kMainPinCost).view()));
}

}  // namespace
}  // namespace zelvo::engine
