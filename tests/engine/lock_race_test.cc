// PIN checks from several threads: every wrong entry counts, a PIN change
// and a check serialise, and messaging goes on while a PIN is hashed.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/errors.h"
#include "engine/lock_world.h"
#include "engine/own_world.h"

namespace zelvo::engine {
namespace {

using testing::kOther;
using testing::kPin;
using testing::Running;
using testing::WaitUntil;

// Runs PIN calls on threads of their own against one engine and checks what is left once they have
// joined. The first tests race two checks, then a check with a PIN change, and accept either order
// where both are valid. The last one holds a check inside its hash through the hash hook while a
// text travels between two running engines.
class LockRaceTest : public testing::LockWorld {};

TEST_F(LockRaceTest, TwoWrongChecksAtOnceBothCount) {
  WithPIN();
  std::vector<std::future<PinCheck>> checks;
  for (int i = 0; i < 2; ++i) checks.push_back(std::async(std::launch::async, [&] { return e_->CheckPIN(kOther); }));
  for (auto& c : checks) EXPECT_TRUE(c.get().status.error().Is(ErrLockPin()));
  EXPECT_EQ(Lock().Fails, 2);
  EXPECT_EQ(Stored()->Fails, 2);
}

TEST_F(LockRaceTest, SetPinRacesCheckPin) {
  WithPIN();
  auto change = std::async(std::launch::async, [&] { return e_->SetPIN(kPin, kOther); });
  auto check = std::async(std::launch::async, [&] { return e_->CheckPIN(kPin); });
  // The change succeeds in either order, because a check with the right old PIN leaves no failure
  // or pause in its way.
  ASSERT_TRUE(change.get());
  PinCheck c = check.get();
  // Before the change the old PIN was right; after it, it is wrong.
  if (!c.status) {
    EXPECT_TRUE(c.status.error().Is(ErrLockPin()));
  }
  EXPECT_TRUE(e_->CheckPIN(kOther).status);
  EXPECT_EQ(Lock().Fails, 0);
}

class HashingTest : public testing::OwnWorld, protected testing::TestPinSettings {};

TEST_F(HashingTest, TextSentWhileACheckHashesIsDelivered) {
  // The PIN is set before the hook goes in, so its own hashing is not held up.
  ASSERT_TRUE(phone_->SetPIN("", kPin));
  std::promise<void> hashing, release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> first{true};
  SetPinHashHook([&] {
    // The hook runs on each hash, but only the first may block: a second set_value on the same
    // promise would throw.
    if (!first.exchange(false)) return;
    hashing.set_value();
    go.wait();
  });
  Running phone(*phone_), desk(*desk_);
  auto check = std::async(std::launch::async, [&] { return phone_->CheckPIN(kPin); });
  // Waiting here makes sure the check is really inside its hash before the text is sent.
  hashing.get_future().wait();
  ASSERT_TRUE(phone_->SendText(std::string(kSelfChat), "во время проверки"));
  EXPECT_TRUE(WaitUntil([&] {
    for (const core::Msg& m : EngineInternals::Messages(*desk_, std::string(kSelfChat))) {
      if (m.Text == "во время проверки") return true;
    }
    return false;
  }));
  // The check stays blocked until this release, so it must come before check.get().
  release.set_value();
  EXPECT_TRUE(check.get().status);
}

}  // namespace
}  // namespace zelvo::engine
