/*
 * Exercises atomic writes, reads, deletions and folder flushes on real files in a scratch folder.
 * A write fills a sibling file, flushes it, renames it over the target and then flushes the
 * folder; hooks in AtomicWriteOptions replace single steps so that each can fail on demand. An
 * error before the rename must leave the old contents, one after it the new. Retry pauses are
 * mostly recorded rather than slept, so their number can be checked exactly.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelvo-atomic-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by a run that died before TearDown is
    // cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Read(const fs::path& p) { return AsString(ReadFile(p).value()); }

  // Options whose pauses are recorded instead of slept.
  AtomicWriteOptions Recording() {
    // The hook captures the fixture, so the options must not outlive the test. Each call returns
    // fresh options, but they all append to the same pauses_.
    AtomicWriteOptions o;
    o.pause = [this](milliseconds d) { pauses_.push_back(d); };
    return o;
  }

  fs::path dir_;
  std::vector<milliseconds> pauses_;
};

TEST_F(AtomicFileTest, WritesNewAndReplacesOld) {
  fs::path target = dir_ / "desktop.json";
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("old")));
  EXPECT_EQ(Read(target), "old");
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("new and longer")));
  EXPECT_EQ(Read(target), "new and longer");
  EXPECT_FALSE(fs::exists(dir_ / "desktop.json.tmp"));
  // The mask drops bits such as setuid, leaving the nine access bits to equal 0600: read and write
  // for the owner, nothing for group or others.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The folder is flushed once the new name (or the deletion) is in place, so
// that it survives a power cut; its failure is the write's.
TEST_F(AtomicFileTest, FolderIsFlushedAfterTheRenameAndAfterADeletion) {
  const fs::path target = dir_ / "state";
  std::vector<std::string> flushed;  // what the folder held for the target at each flush
  AtomicWriteOptions o = Recording();
  o.flush_folder = [&](const fs::path& folder) -> Status {
    EXPECT_EQ(folder, dir_);
    flushed.push_back(fs::exists(target) ? Read(target) : "<none>");
    EXPECT_FALSE(fs::exists(dir_ / "state.tmp"));
    return FlushFolder(folder);
  };
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("one"), o));
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("two"), o));
  ASSERT_TRUE(RemoveFile(target, o));
  ASSERT_TRUE(RemoveFile(target, o));  // already gone: nothing to flush
  EXPECT_EQ(flushed, (std::vector<std::string>{"one", "two", "<none>"}));

  o.flush_folder = [](const fs::path&) -> Status { return Fail(Error::New("flush folder failed")); };
  EXPECT_FALSE(WriteFileAtomic(target, AsBytes("three"), o));
  // The failed write above still put "three" in place, so there is a file to delete and the
  // deletion reaches the failing flush. With the target already gone, RemoveFile would succeed
  // without flushing.
  EXPECT_FALSE(RemoveFile(target, o));
}

// A folder flush that fails after the rename leaves the new file in place,
// and the error says so, apart from a failure that left the target as it was.
TEST_F(AtomicFileTest, AFailedFolderFlushTellsTheNewFileIsInPlace) {
  const fs::path target = dir_ / "state";
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("old")));
  AtomicWriteOptions o = Recording();
  o.flush_folder = [](const fs::path&) -> Status { return Fail(Error::New("flush folder: EIO")); };
  Status s = WriteFileAtomic(target, AsBytes("new"), o);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrWrittenNotFlushed())) << s.error().Message();
  EXPECT_NE(s.error().Message().find("flush folder: EIO"), std::string::npos);
  EXPECT_EQ(Read(target), "new");
  EXPECT_FALSE(fs::exists(dir_ / "state.tmp"));

  AtomicWriteOptions renameFails = Recording();
  renameFails.rename_attempts = 1;
  renameFails.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::io_error); };
  Status untouched = WriteFileAtomic(target, AsBytes("newer"), renameFails);
  ASSERT_FALSE(untouched);
  EXPECT_FALSE(untouched.error().Is(ErrWrittenNotFlushed()));
  EXPECT_EQ(Read(target), "new");
}

TEST_F(AtomicFileTest, FailedRenameKeepsTheOldFileWholeAfterEveryAttempt) {
  fs::path target = dir_ / "state";
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("old contents")));

  // 1, 3 and 50 attempts give 0, 2 and 49 pauses of 10 ms; the single attempt is the edge where no
  // pause may occur.
  for (int attempts : {1, 3, 50}) {
    // The list belongs to the fixture and outlives one pass, so pauses from the previous count
    // would otherwise add up.
    pauses_.clear();
    int calls = 0;
    AtomicWriteOptions failing = Recording();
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
    // A pause between two attempts, none after the last.
    EXPECT_EQ(pauses_, std::vector<milliseconds>(attempts - 1, milliseconds(10)));
    EXPECT_EQ(Read(target), "old contents");
    EXPECT_FALSE(fs::exists(dir_ / "state.tmp"));
  }
}

TEST_F(AtomicFileTest, TriesTheRenameFiftyTimesByDefault) {
  int calls = 0;
  AtomicWriteOptions failing = Recording();
  // rename_attempts is left alone here, so the default count is what ends the loop. The error is
  // permission_denied rather than the busy error used above, and it is retried just the same.
  failing.rename = [&](const fs::path&, const fs::path&) {
    ++calls;
    return std::make_error_code(std::errc::permission_denied);
  };
  EXPECT_FALSE(WriteFileAtomic(dir_ / "state", AsBytes("x"), failing));
  EXPECT_EQ(calls, 50);
  EXPECT_EQ(pauses_, std::vector<milliseconds>(49, milliseconds(10)));
}

TEST_F(AtomicFileTest, RetriesUntilTheRenameSucceeds) {
  fs::path target = dir_ / "state";
  int calls = 0;
  AtomicWriteOptions flaky = Recording();
  flaky.rename_attempts = 4;
  flaky.rename = [&](const fs::path& from, const fs::path& to) {
    // Calls 1 and 2 fail and call 3 does the real rename, so there are two pauses and the fourth
    // allowed attempt stays unused.
    if (++calls < 3) return std::make_error_code(std::errc::device_or_resource_busy);
    return AtomicWriteOptions::RenameFile(from, to);
  };
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("x"), flaky));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(pauses_.size(), 2u);
  EXPECT_EQ(Read(target), "x");
}

TEST_F(AtomicFileTest, FailedFlushKeepsTheOldFileAndDropsTheSibling) {
  fs::path target = dir_ / "account.bin";
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("old")));
  AtomicWriteOptions failing = Recording();
  bool renamed = false;
  failing.flush = [](int, const fs::path&) { return std::make_error_code(std::errc::io_error); };
  // This rename claims success without moving anything, so the target would read "old" even if it
  // were called; the flag is what proves the write stopped at the flush.
  failing.rename = [&](const fs::path&, const fs::path&) {
    renamed = true;
    return std::error_code();
  };
  Status s = WriteFileAtomic(target, AsBytes("new"), failing);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("flush"), std::string::npos);
  EXPECT_FALSE(renamed);
  EXPECT_EQ(Read(target), "old");
  EXPECT_FALSE(fs::exists(dir_ / "account.bin.tmp"));
}

TEST_F(AtomicFileTest, SiblingSuffixCanBeNamed) {
  fs::path target = dir_ / "photo.jpg";
  AtomicWriteOptions part;
  part.sibling_suffix = ".part";
  std::vector<fs::path> siblings;
  part.rename = [&](const fs::path& from, const fs::path& to) {
    siblings.push_back(from);
    return AtomicWriteOptions::RenameFile(from, to);
  };
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("jpeg"), part));
  EXPECT_EQ(siblings, std::vector<fs::path>{dir_ / "photo.jpg.part"});
  EXPECT_EQ(Read(target), "jpeg");
}

TEST_F(AtomicFileTest, UnwritableFolderFailsCleanly) {
  Status s = WriteFileAtomic(dir_ / "missing" / "file", AsBytes("x"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("create"), std::string::npos);
  EXPECT_FALSE(ReadFile(dir_ / "missing" / "file"));
}

TEST_F(AtomicFileTest, ReadIfPresentTellsAMissingFileFromAFailure) {
  // Two layers carry three outcomes: a failed Result is a read error, a Result holding nullopt is
  // a missing file, and a Result holding empty Bytes is a file of length zero.
  Result<std::optional<Bytes>> missing = ReadFileIfPresent(dir_ / "never");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // A folder cannot be read as a file: that is an error, not "missing".
  EXPECT_FALSE(ReadFileIfPresent(dir_));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "empty", {}));
  Result<std::optional<Bytes>> empty = ReadFileIfPresent(dir_ / "empty");
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

// Sizes around the spare buffer a read falls back on past the size the
// file told, and well past it.
TEST_F(AtomicFileTest, ReadGivesTheWholeFileWhateverItsSize) {
  for (size_t size : {size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300001}}) {
    Bytes data(size);
    // The cast keeps the low eight bits, so for size 65537 the bytes begin 1, 8, 15. Neighbours
    // differ, so a read shifted by a few bytes shows in the comparison.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + size);
    const fs::path file = dir_ / ("f" + std::to_string(size));
    ASSERT_TRUE(WriteFileAtomic(file, data));
    Result<std::optional<Bytes>> got = ReadFileIfPresent(file);
    ASSERT_TRUE(got && got->has_value()) << size;
    EXPECT_EQ(**got, data) << size;
  }
}

// A file whose size reads as 0 although it holds bytes (a kernel file) is
// read to its end all the same.
TEST_F(AtomicFileTest, ReadGivesAFileThatTellsNoSizeWhole) {
  const fs::path file = "/proc/self/cmdline";
  // Checks the premise first: if the system reported a real size here, the test would pass without
  // reaching the case it is for.
  ASSERT_EQ(fs::file_size(file), 0u);
  std::ifstream in(file, std::ios::binary);
  const Bytes want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(want.empty());
  Result<std::optional<Bytes>> got = ReadFileIfPresent(file);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, want);
}

TEST_F(AtomicFileTest, RemoveDeletesAndAcceptsAMissingFile) {
  fs::path target = dir_ / "chat-1.bin";
  ASSERT_TRUE(WriteFileAtomic(target, AsBytes("x")));
  EXPECT_TRUE(RemoveFile(target));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(RemoveFile(target));
  // A non-empty folder cannot be deleted as a file.
  fs::create_directories(dir_ / "sub" / "inner");
  Status s = RemoveFile(dir_ / "sub");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("delete"), std::string::npos);
}

TEST_F(AtomicFileTest, FlushFolderReportsAMissingFolder) {
  EXPECT_TRUE(FlushFolder(dir_));
  // The missing folder has to come back as an error, since a write passes on a failed folder flush
  // as its own failure.
  EXPECT_FALSE(FlushFolder(dir_ / "missing"));
}

}  // namespace
}  // namespace zelvo
