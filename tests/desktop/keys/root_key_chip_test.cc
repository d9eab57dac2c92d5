// The data root's key chip as the settings page sees it, over the fake chip
// and protectors: what it reports before and after the store was opened,
// and moving the key into the chip.
#include "desktop/keys/root_key_chip.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/keys/fake_chip.h"
#include "desktop/keys/fake_protector.h"
#include "desktop/keys/file_protector.h"
#include "desktop/keys/key_errors.h"

namespace zelvo::desktop::keys {
namespace {

namespace fs = std::filesystem;
using testing::FakeChipHost;
using testing::MemProtector;

class RootKeyChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("rootchip-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    platform_.chip = chip_;
    platform_.keyring = std::make_shared<MemProtector>();
    platform_.file = std::make_shared<FileProtector>(root_);
    platform_.keyringRegistered = [this] { return keyring_; };
    platform_.pause = [](std::chrono::milliseconds) {};
  }
  void TearDown() override { fs::remove_all(root_); }

  // Opens the store's key as the session does: the keeper learns its kind.
  void open(LazyKeeper& keeper) {
    Result<OpenedKek> kek = OpenKek(platform_, root_);
    ASSERT_TRUE(kek) << kek.error().Message();
    keeper.set(kek->inChip);
  }

  fs::path root_;
  std::shared_ptr<FakeChipHost> chip_ = std::make_shared<FakeChipHost>();
  bool keyring_ = true;
  ManualClock clock_;
  KekPlatform platform_;
};

TEST_F(RootKeyChipTest, NothingIsKnownBeforeTheStoreOpens) {
  LazyKeeper keeper(platform_, root_);
  RootKeyChip chip(platform_, root_, keeper, clock_);
  ChipState s = chip.State();
  EXPECT_FALSE(s.known);
  EXPECT_TRUE(s.protector.empty());
}

TEST_F(RootKeyChipTest, StateFollowsWhereTheKeyIsAndWhatTheChipDoes) {
  struct Case {
    const char* name;
    bool presentAtFirstOpen;  // a chip at the first start seals the key in it
    bool keyring;
    bool presentNow;
    bool downNow;
    ChipState want;
  };
  const std::vector<Case> cases = {
      {"in the chip", true, true, true, false, {true, true, false, false, "tpm"}},
      {"no chip at all", false, true, false, false, {true, false, false, false, "keyring"}},
      {"no chip, no keyring", false, false, false, false, {true, false, false, false, "file"}},
      {"a chip came later", false, true, true, false, {true, false, true, true, "keyring"}},
      {"a chip that does not answer", false, true, true, true, {true, false, false, true, "keyring"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "kek.bin");
    fs::remove(root_ / "kek.key");
    chip_->state() = {};
    chip_->state().present = c.presentAtFirstOpen;
    keyring_ = c.keyring;
    LazyKeeper keeper(platform_, root_);
    RootKeyChip chip(platform_, root_, keeper, clock_);
    open(keeper);
    chip_->state().present = c.presentNow;
    chip_->state().down = c.downNow;
    ChipState s = chip.State();
    EXPECT_EQ(s.known, c.want.known);
    EXPECT_EQ(s.inChip, c.want.inChip);
    EXPECT_EQ(s.chipNow, c.want.chipNow);
    EXPECT_EQ(s.reported, c.want.reported);
    EXPECT_EQ(s.protector, c.want.protector);
  }
}

TEST_F(RootKeyChipTest, MovingIntoTheChipSwitchesTheKeeper) {
  chip_->state().present = false;
  LazyKeeper keeper(platform_, root_);
  RootKeyChip chip(platform_, root_, keeper, clock_);
  open(keeper);
  EXPECT_FALSE(keeper.Chip());

  // Without a chip the move fails and the keeper keeps its kind.
  Status refused = chip.ToChip();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrNoChip()));
  EXPECT_FALSE(keeper.Chip());
  EXPECT_EQ(KekKind(root_), kKindKeyring);

  chip_->state().present = true;
  ASSERT_TRUE(chip.ToChip());
  EXPECT_TRUE(keeper.Chip());
  EXPECT_EQ(KekKind(root_), kKindChip);
  ChipState s = chip.State();
  EXPECT_TRUE(s.inChip);
  EXPECT_EQ(s.protector, "tpm");
}

TEST_F(RootKeyChipTest, TheKeyFileMovesIntoAKeyringThatCameLater) {
  chip_->state().present = false;
  keyring_ = false;
  LazyKeeper keeper(platform_, root_);
  RootKeyChip chip(platform_, root_, keeper, clock_);
  open(keeper);
  ChipState s = chip.State();
  EXPECT_EQ(s.protector, "file");
  EXPECT_FALSE(s.keyringNow);

  keyring_ = true;
  clock_.Advance(5000);  // past the answer kept from the last look
  EXPECT_TRUE(chip.State().keyringNow);
  ASSERT_TRUE(chip.ToKeyring());
  s = chip.State();
  EXPECT_EQ(s.protector, "keyring");
  EXPECT_FALSE(s.keyringNow);
  EXPECT_FALSE(keeper.Chip());
  EXPECT_FALSE(fs::exists(root_ / "kek.key"));
}

// The settings ask often; the Secret Service is asked at most once in five
// seconds, so a slow one holds no look at the page but the first.
TEST_F(RootKeyChipTest, TheSecretServiceIsAskedOnceInFiveSeconds) {
  chip_->state().present = false;
  keyring_ = false;
  LazyKeeper keeper(platform_, root_);
  open(keeper);
  int asked = 0;
  platform_.keyringHasDefault = [&] {
    ++asked;
    return true;
  };
  RootKeyChip chip(platform_, root_, keeper, clock_);
  keyring_ = true;
  struct Look {
    const char* name;
    int64_t advance;
    bool registered;
    bool want;
    int asked;
  };
  const Look looks[] = {
      {"first look asks", 0, true, true, 1},
      {"at once again: the kept answer", 0, false, true, 1},
      {"4.999 s on: still kept", 4999, false, true, 1},
      {"5 s on: asked again", 1, false, false, 1},
      {"a clock set back asks again", -60'000, true, true, 2},
  };
  for (const Look& l : looks) {
    SCOPED_TRACE(l.name);
    clock_.Advance(l.advance);
    keyring_ = l.registered;
    ChipState s = chip.State();
    EXPECT_EQ(s.protector, "file");
    EXPECT_EQ(s.keyringNow, l.want);
    EXPECT_EQ(asked, l.asked);
  }
}

// A key file the move into the chip could not shred: the page goes on
// saying the keys are in a file, and each look tries the shred again.
TEST_F(RootKeyChipTest, AKeyFileLeftByAMoveKeepsTheFileStateUntilItGoes) {
  chip_->state().present = false;
  keyring_ = false;
  LazyKeeper keeper(platform_, root_);
  RootKeyChip chip(platform_, root_, keeper, clock_);
  open(keeper);
  // A folder in the place of the key file's sibling cannot be shredded.
  fs::create_directories(root_ / "kek.key.tmp" / "busy");
  chip_->state().present = true;
  ASSERT_TRUE(chip.ToChip());
  EXPECT_EQ(KekKind(root_), kKindChip);

  ChipState s = chip.State();
  EXPECT_TRUE(s.inChip);
  EXPECT_EQ(s.protector, "file");
  EXPECT_EQ(MovedFrom(root_), kKindKeyFile);

  fs::remove_all(root_ / "kek.key.tmp");
  s = chip.State();
  EXPECT_EQ(s.protector, "tpm");
  EXPECT_FALSE(fs::exists(root_ / "kek.key"));
  EXPECT_FALSE(MovedFrom(root_));
  EXPECT_TRUE(keeper.Chip());
}

}  // namespace
}  // namespace zelvo::desktop::keys
