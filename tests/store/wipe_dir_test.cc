/*
 * Checks that wiping a record folder overwrites the store's files before removing them and leaves
 * everything else in place. The fixture builds the folder and gives each store file a second hard
 * link, through which a test can still read the bytes after the first name is gone. The last test
 * covers clearing the marker file by itself, which may be repeated.
 */
#include "store/wipe_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/atomic_file.h"
#include "store/support/file_text.h"
#include "store/support/scratch_dir.h"

namespace zelvo::store {
namespace {

namespace fs = std::filesystem;
using testkit::FileText;
using testkit::ScratchDir;

class WipeDirTest : public testing::Test {
 protected:
  // A record folder as an account leaves it, beside things that are not the
  // store's. "keep" holds a second name of each store file, to see what
  // became of its bytes.
  void SetUp() override {
    for (const auto& [name, text] : store_files_) ASSERT_TRUE(WriteFileAtomic(dir_ / name, AsBytes(text)));
    ASSERT_TRUE(WriteFileAtomic(dir_ / "hold-old.flag", AsBytes("")));
    ASSERT_TRUE(WriteFileAtomic(dir_ / "desktop.json", AsBytes("{}")));
    fs::create_directories(dir_ / "keep");
    // A hard link shares the file's data, so overwriting in place shows here, while a plain delete
    // or a replacement by a new file would leave the old text readable.
    for (const auto& [name, text] : store_files_) fs::create_hard_link(dir_ / name, dir_ / "keep" / name);
  }

  ScratchDir dir_;
  const std::map<std::string, std::string> store_files_ = {
      {"key.wrapped", std::string(60, 'k')},
      {"account.bin", std::string(2000, 'a')},
      {"account.bin.tmp", std::string(1000, 't')},
  };
};

TEST_F(WipeDirTest, RemovesTheStoreFilesAfterOverwritingThemAndLeavesTheRest) {
  ASSERT_TRUE(WipeDir(dir_.path()));

  for (const auto& [name, text] : store_files_) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(dir_ / name));
    const std::string after = FileText(dir_ / "keep" / name);
    EXPECT_EQ(after.size(), text.size());
    // Each text is one repeated letter, so eight of them in a row anywhere would mean that old
    // content survived.
    EXPECT_EQ(after.find(text.substr(0, 8)), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "hold-old.flag"));
  EXPECT_EQ(FileText(dir_ / "desktop.json"), "{}");
  EXPECT_TRUE(fs::is_directory(dir_ / "keep"));
}

TEST_F(WipeDirTest, AMissingFolderIsNoError) { EXPECT_TRUE(WipeDir(dir_ / "missing")); }

TEST_F(WipeDirTest, AMarkerThatCannotBeDeletedStopsTheWipeBeforeItStarts) {
  fs::remove(dir_ / "hold-old.flag");
  // A folder with something in it cannot be deleted as a single file, which makes removing the
  // marker fail.
  fs::create_directories(dir_ / "hold-old.flag" / "inside");
  ASSERT_FALSE(WipeDir(dir_.path()));
  for (const auto& [name, text] : store_files_) EXPECT_EQ(FileText(dir_ / name), text);
}

TEST(ClearHoldOldTest, RemovesTheMarkerAndAcceptsItsAbsence) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir / "hold-old.flag", AsBytes("")));
  ASSERT_TRUE(ClearHoldOld(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "hold-old.flag"));
  EXPECT_TRUE(ClearHoldOld(dir.path()));
}

}  // namespace
}  // namespace zelvo::store
