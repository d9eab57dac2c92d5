/*
 * Runs wipeAll and ShredFile on real files under a temporary folder, with a fake chip and an
 * in-memory keyring behind the KEK. The fixture fills a data root and gives wipeAll two hooks: one
 * opens the record folder, the other is told the name of a step and can fail it. Tests arrange a
 * failure or plant a link, call wipeAll, and judge the result by the recorded steps, the files
 * left behind and the error text.
 */
#include "desktop/keys/wipe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/keys/fake_chip.h"
#include "desktop/keys/fake_protector.h"
#include "desktop/keys/file_protector.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/shred.h"

namespace zelvo::desktop::keys {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A missing file reads as empty, so a match with expected text also proves that the file is still
// there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The record folder as the wipe sees it, on real files: "data" holds the
// records and the duress flag.
class FileFolder final : public RecordFolder {
 public:
  // Creating the folder here lets it be opened again after Wipe has removed it; the directory
  // iterators below would throw on a missing folder.
  explicit FileFolder(fs::path root) : data_(root / "data") { fs::create_directories(data_); }
  // Passes over the duress flag, which stays until Wipe runs. The first failed shred ends the loop
  // and is returned.
  Status WipeRecords() override {
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename() == "duress-flag.bin") continue;
      if (Status s = ShredFile(entry.path()); !s) return s;
    }
    return {};
  }
  Status Wipe() override {
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (Status s = ShredFile(entry.path()); !s) return s;
    }
    // fs::remove takes a folder only when it is empty, so the loop above must have removed every
    // entry, the flag included.
    fs::remove(data_);
    return {};
  }

 private:
  fs::path data_;
};

class WipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("wipe-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setup_.kek.chip = chip_;
    setup_.kek.keyring = keyring_;
    setup_.kek.file = std::make_shared<FileProtector>(root_);
    setup_.kek.keyringRegistered = [] { return true; };
    setup_.openFolder = [](const fs::path& root) -> Result<std::unique_ptr<RecordFolder>> {
      return std::unique_ptr<RecordFolder>(std::make_unique<FileFolder>(root));
    };
    setup_.stepCheck = [this](std::string_view step) -> Status {
      // Recorded before the check can fail, so steps_ also holds the name of the step that was
      // stopped.
      steps_.emplace_back(step);
      if (step == stopAt_) return Fail(Error::New("stopped at " + stopAt_));
      return {};
    };
    // A data root in use: a KEK in the chip, a lock record, records and the
    // duress flag.
    ASSERT_TRUE(OpenKek(setup_.kek, root_));
    put(root_ / "kek.bin.tmp", "left over");
    put(root_ / "kek.from", "\x02");
    put(root_ / "lock.bin", "lock record");
    put(root_ / "data" / "r1.bin", "record one");
    put(root_ / "data" / "duress-flag.bin", "flag");
    put(root_ / "kek.key", std::string(32, 'k'));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::shared_ptr<testing::FakeChipHost> chip_ = std::make_shared<testing::FakeChipHost>();
  std::shared_ptr<testing::MemProtector> keyring_ = std::make_shared<testing::MemProtector>();
  WipeSetup setup_;
  std::string stopAt_;
  std::vector<std::string> steps_;
};

TEST_F(WipeTest, WipesEverythingInOrderAndASecondWipeSucceeds) {
  // The fixture's KEK is in the chip, so the keyring is given a secret of its own; otherwise
  // finding it empty at the end would prove little.
  ASSERT_TRUE(keyring_->Protect(Secret(32)));
  Status wiped = wipeAll(setup_, root_);
  ASSERT_TRUE(wiped) << wiped.error().Message();
  // Compared before the second wipe below, which goes through the same hook and would add its
  // names to steps_.
  EXPECT_EQ(steps_, (std::vector<std::string>{"kek", "keys", "keyring", "lock", "data", "mark"}));
  for (const char* name : {"kek.bin", "kek.bin.tmp", "kek.from", "kek.key", "lock.bin", "data"}) {
    EXPECT_FALSE(fs::exists(root_ / name)) << name;
  }
  EXPECT_TRUE(chip_->state().keys.empty());
  EXPECT_FALSE(keyring_->holds());
  EXPECT_TRUE(wipeAll(setup_, root_));
}

// By the time mark is stopped, the data step has removed the record and left the flag. A later run
// with the stop cleared removes the flag too.
TEST_F(WipeTest, DuressFlagSurvivesDataAndGoesWithMark) {
  stopAt_ = "mark";
  Status stopped = wipeAll(setup_, root_);
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().Message().find("stopped at mark"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "data" / "r1.bin"));
  EXPECT_EQ(slurp(root_ / "data" / "duress-flag.bin"), "flag");
  stopAt_.clear();
  ASSERT_TRUE(wipeAll(setup_, root_));
  EXPECT_FALSE(fs::exists(root_ / "data" / "duress-flag.bin"));
}

// The hook fails before the step does its work: kek.bin went in the kek step, but the chip still
// has its key and nothing after that is touched.
TEST_F(WipeTest, FailingStepCheckEndsTheWipeAtOnce) {
  stopAt_ = "keys";
  ASSERT_FALSE(wipeAll(setup_, root_));
  EXPECT_EQ(steps_, (std::vector<std::string>{"kek", "keys"}));
  EXPECT_FALSE(fs::exists(root_ / "kek.bin"));
  EXPECT_FALSE(chip_->state().keys.empty());
  EXPECT_TRUE(fs::exists(root_ / "lock.bin"));
  EXPECT_TRUE(fs::exists(root_ / "data" / "r1.bin"));
}

// Unlike a failing hook, a step whose own work fails does not end the wipe: all six steps run, and
// the error comes back at the end with the step's name in front.
TEST_F(WipeTest, FailingLockStepStillRunsDataAndMark) {
  // A lock record that cannot be removed: a folder with something in it.
  fs::remove(root_ / "lock.bin");
  put(root_ / "lock.bin" / "inside", "x");
  Status wiped = wipeAll(setup_, root_);
  ASSERT_FALSE(wiped);
  EXPECT_EQ(wiped.error().Message().rfind("lock: ", 0), 0u) << wiped.error().Message();
  EXPECT_EQ(steps_.size(), 6u);
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

TEST_F(WipeTest, FolderThatDoesNotOpenFailsDataAndMarkOnly) {
  setup_.openFolder = [](const fs::path&) -> Result<std::unique_ptr<RecordFolder>> {
    return Fail(Error::New("data folder unreadable"));
  };
  Status wiped = wipeAll(setup_, root_);
  ASSERT_FALSE(wiped);
  std::string msg = wiped.error().Message();
  // Both steps need the folder, so each adds a line of its own, joined by a newline in step order.
  EXPECT_EQ(msg, "data: data folder unreadable\nmark: data folder unreadable");
  EXPECT_FALSE(fs::exists(root_ / "kek.bin"));
  EXPECT_FALSE(fs::exists(root_ / "lock.bin"));
}

TEST_F(WipeTest, PlantedLinkIsRemovedAndItsTargetKept) {
  fs::path target = root_ / "elsewhere.txt";
  put(target, "precious");
  // The fixture already put a plain file here, and create_symlink fails on a name that exists.
  fs::remove(root_ / "kek.bin.tmp");
  fs::create_symlink(target, root_ / "kek.bin.tmp");
  fs::create_symlink(target, root_ / "lock.bin.tmp");
  ASSERT_TRUE(wipeAll(setup_, root_));
  EXPECT_FALSE(fs::is_symlink(root_ / "kek.bin.tmp"));
  EXPECT_FALSE(fs::is_symlink(root_ / "lock.bin.tmp"));
  EXPECT_EQ(slurp(target), "precious");
}

TEST(ShredFile, OverwritesBeforeRemovingAndToleratesMissing) {
  fs::path dir = fs::temp_directory_path() / ("shred-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "k.bin";
  put(file, std::string(3 << 20, 'A'));
  // A second name for the same bytes sees what the overwrite left.
  fs::create_hard_link(file, dir / "witness");
  ASSERT_TRUE(ShredFile(file));
  EXPECT_FALSE(fs::exists(file));
  std::string left = slurp(dir / "witness");
  EXPECT_EQ(left.size(), 3u << 20);
  // Random bytes would leave about 12,288 of them by chance (3,145,728 / 256), well under the
  // limit, while a skipped stretch of 100,000 bytes or more would fail.
  EXPECT_LT(std::count(left.begin(), left.end(), 'A'), 100000);
  // The file is already gone; success here is what lets an interrupted wipe be run again.
  EXPECT_TRUE(ShredFile(file));
  put(dir / "empty", "");
  EXPECT_TRUE(ShredFile(dir / "empty"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zelvo::desktop::keys
