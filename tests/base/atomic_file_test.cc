#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelvo-atomic-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Read(const fs::path& p) { return AsString(ReadFile(p).value()); }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesNewAndReplacesOld) {
  fs::path target = dir_ / "desktop.json";
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("old")));
  EXPECT_EQ(Read(target), "old");
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("new and longer")));
  EXPECT_EQ(Read(target), "new and longer");
  EXPECT_FALSE(fs::exists(dir_ / "desktop.json.new"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AtomicFileTest, FailedRenameKeepsTheOldFileWholeAfterEveryAttempt) {
  fs::path target = dir_ / "state";
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("old contents")));

  for (int attempts : {1, 3}) {
    int calls = 0;
    AtomicWriteOptions failing;
    failing.rename_attempts = attempts;
    failing.rename = [&](const fs::path& from, const fs::path&) {
      ++calls;
      // The sibling is complete when the rename is tried.
      EXPECT_EQ(Read(from), "new contents");
      return std::make_error_code(std::errc::device_or_resource_busy);
    };
    Status s = WriteFileAtomic(target, AsBytes("new contents"), failing);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Message().find("rename"), std::string::npos);
    EXPECT_EQ(calls, attempts);
    EXPECT_EQ(Read(target), "old contents");
    EXPECT_FALSE(fs::exists(dir_ / "state.new"));
  }
}

TEST_F(AtomicFileTest, RetriesUntilTheRenameSucceeds) {
  fs::path target = dir_ / "state";
  int calls = 0;
  AtomicWriteOptions flaky;
  flaky.rename_attempts = 4;
  flaky.rename = [&](const fs::path& from, const fs::path& to) {
    if (++calls < 3) return std::make_error_code(std::errc::device_or_resource_busy);
    return AtomicWriteOptions::RenameFile(from, to);
  };
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("x"), flaky));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Read(target), "x");
}

TEST_F(AtomicFileTest, UnwritableFolderFailsCleanly) {
  Status s = WriteFileAtomic(dir_ / "missing" / "file", AsBytes("x"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("create"), std::string::npos);
  EXPECT_FALSE(ReadFile(dir_ / "missing" / "file"));
}

}  // namespace
}  // namespace zelvo
