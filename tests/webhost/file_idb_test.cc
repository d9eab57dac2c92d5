/*
 * Exercises the folder-backed record store on real scratch directories: which names it takes, how
 * records map to files, whole-set replacement, recovery on open, and wiping. The tests change a
 * store and then compare both the records it returns and the raw directory entries, so leftovers
 * such as "data.new" are noticed too. Failures are injected through the rename and flush hooks of
 * the write options, and interrupted states are built by hand. Where a test opens the same root a
 * second time, it checks what is on disk rather than what the first object reports.
 */
#include "webhost/file_idb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "webhost/errors.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/shred.h"

namespace zelvo::webhost {
namespace {

namespace fs = std::filesystem;
using store::testkit::ScratchDir;
using testkit::Entries;
using testkit::ReadText;
using testkit::Set;
using testkit::WriteText;

// A failed open is recorded without stopping the test and yields null, so a caller that wants to
// stop there must assert on the pointer. The message is built only on failure, so error() is not
// read from a good result.
std::shared_ptr<FileIdb> Open(const fs::path& root, AtomicWriteOptions options = {}) {
  Result<std::shared_ptr<FileIdb>> idb = OpenFileIdb(root, std::move(options));
  EXPECT_TRUE(idb.has_value()) << idb.error().Message();
  return idb.value_or(nullptr);
}

TEST(RecordNames, FolderRefusesNamesOutsideTheRuleAndWritesNothing) {
  ScratchDir root;
  auto idb = Open(root.path());
  const std::string longest(80, 'a');
  // The 81-character name is one past the longest allowed; the 80-character one is accepted below.
  for (std::string bad : {std::string(), std::string(".x"), std::string("a/b"), std::string("../a"),
                          std::string(81, 'a'), std::string("zäh"), std::string("a b")}) {
    SCOPED_TRACE(bad);
    Status put = idb->Put(bad, ToBytes("v"));
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().Is(ErrRecName()));
    Status del = idb->Del(bad);
    ASSERT_FALSE(del);
    EXPECT_TRUE(del.error().Is(ErrRecName()));
    // Pairs a valid name with the bad one: the set must be refused whole, without storing "good".
    Status all = idb->ReplaceAll(Set({{"good", "1"}, {bad.c_str(), "2"}}));
    if (!bad.empty()) {
      ASSERT_FALSE(all);
      EXPECT_TRUE(all.error().Is(ErrRecName()));
    }
  }
  // This also covers the empty name, whose ReplaceAll result is not asserted above: had that call
  // stored "good", its file would still be here.
  EXPECT_TRUE(Entries(idb->dir()).empty());
  EXPECT_EQ(Entries(root.path()), (std::set<std::string>{"data"}));
  for (std::string good : {longest, std::string("a.b"), std::string("_x-Y.9"), std::string("key.wrapped")}) {
    EXPECT_TRUE(idb->Put(good, ToBytes("v"))) << good;
  }
}

TEST(FileIdb, KeepsRecordsAsPrivateFilesAndReadsThemBack) {
  ScratchDir root;
  auto idb = Open(root / "deep" / "root");
  ASSERT_TRUE(idb);
  EXPECT_EQ(testkit::ModeOf(root / "deep"), 0700u);
  EXPECT_EQ(testkit::ModeOf(idb->dir()), 0700u);
  ASSERT_TRUE(idb->Put("key.wrapped", ToBytes("k")));
  ASSERT_TRUE(idb->Put("x.1", ToBytes("one")));
  ASSERT_TRUE(idb->Put("x.1", ToBytes("two")));
  // "key.wrapped" keeps its bare name on disk while other records gain ".bin". The second Put of
  // "x.1" replaced the first and left no temporary file.
  EXPECT_EQ(Entries(idb->dir()), (std::set<std::string>{"key.wrapped", "x.1.bin"}));
  EXPECT_EQ(testkit::ModeOf(idb->dir() / "x.1.bin"), 0600u);
  // Files that are no records of this folder are not read.
  WriteText(idb->dir() / ".hidden.bin", "h");
  WriteText(idb->dir() / "notes.txt", "t");
  // A directory is skipped even though its name looks like a record file.
  std::filesystem::create_directory(idb->dir() / "x.2.bin");
  Result<Records> all = idb->All();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, Set({{"key.wrapped", "k"}, {"x.1", "two"}}));
  ASSERT_TRUE(idb->Del("x.1"));
  ASSERT_TRUE(idb->Del("x.1"));  // gone already: no error
  EXPECT_EQ(idb->All().value(), Set({{"key.wrapped", "k"}}));
}

TEST(FileIdb, ReplaceAllSwapsTheWholeSet) {
  ScratchDir root;
  auto idb = Open(root.path());
  ASSERT_TRUE(idb->Put("old", ToBytes("o")));
  ASSERT_TRUE(idb->ReplaceAll(Set({{"a", "1"}, {"key.wrapped", "k"}})));
  EXPECT_EQ(idb->All().value(), Set({{"a", "1"}, {"key.wrapped", "k"}}));
  EXPECT_EQ(Entries(root.path()), (std::set<std::string>{"data"}));
  // Into a root whose "data" is missing.
  ASSERT_TRUE(shredTree(idb->dir()));
  ASSERT_TRUE(idb->ReplaceAll(Set({{"b", "2"}})));
  EXPECT_EQ(idb->All().value(), Set({{"b", "2"}}));
}

TEST(FileIdb, FailedSwapPutsTheOldSetBack) {
  ScratchDir root;
  int renames = 0;
  AtomicWriteOptions options;
  // Retries would otherwise really wait between attempts.
  options.pause = [](std::chrono::milliseconds) {};
  options.rename = [&](const fs::path& from, const fs::path& to) {
    // Only moving the new set into place fails. Moving "data" aside and back still uses the real
    // rename, which the rollback depends on.
    if (from.filename() == "data.new") {
      ++renames;
      return std::make_error_code(std::errc::device_or_resource_busy);
    }
    return AtomicWriteOptions::RenameFile(from, to);
  };
  auto idb = Open(root.path(), options);
  ASSERT_TRUE(idb->Put("a", ToBytes("old")));
  Status s = idb->ReplaceAll(Set({{"a", "new"}, {"b", "new"}}));
  ASSERT_FALSE(s);
  // The busy error is retried, and the swap gives up after 50 attempts.
  EXPECT_EQ(renames, 50);
  EXPECT_EQ(idb->All().value(), Set({{"a", "old"}}));
  EXPECT_EQ(Open(root.path())->All().value(), Set({{"a", "old"}}));
}

TEST(FileIdb, FailedWriteOrFlushLeavesTheSetAsItWas) {
  // The first pass fails the rename that finishes "b"; the second fails every flush.
  for (bool flush : {false, true}) {
    ScratchDir root;
    AtomicWriteOptions options;
    options.pause = [](std::chrono::milliseconds) {};
    options.flush = [&](int fd, const fs::path& p) {
      if (flush) return std::make_error_code(std::errc::io_error);
      return AtomicWriteOptions::FlushFile(fd, p);
    };
    options.rename = [&](const fs::path& from, const fs::path& to) {
      // Matching on the file name alone catches "b" both in ReplaceAll's new folder and in Put's
      // write to the live one.
      if (!flush && from.filename() == "b.bin.tmp") return std::make_error_code(std::errc::no_space_on_device);
      return AtomicWriteOptions::RenameFile(from, to);
    };
    auto idb = Open(root.path(), options);
    ASSERT_TRUE(idb);
    // Written with default options, past the store, because in the flush pass the store itself
    // could not write this starting record.
    ASSERT_TRUE(WriteFileAtomic(idb->dir() / "a.bin", ToBytes("old")));
    EXPECT_FALSE(idb->ReplaceAll(Set({{"a", "new"}, {"b", "new"}})));
    EXPECT_FALSE(idb->Put("b", ToBytes("new")));
    EXPECT_EQ(Open(root.path())->All().value(), Set({{"a", "old"}})) << "flush " << flush;
  }
}

// What OpenFileIdb finds after a replacement was cut at each point.
TEST(OpenFileIdb, RecoversACutReplacement) {
  struct Case {
    const char* name;
    // Which of "data", "data.new" and "data.old" exist before the open.
    bool data, next, old;
    const char* want;  // the set's one record "r", or "" for none
  };
  // "data" wins whenever it exists; without it "data.old" is moved back. "data.new" is never
  // adopted, since it may be half written: in the fourth row it is the only folder, and the result
  // is an empty set.
  const Case cases[] = {
      {"new set written, not swapped", true, true, false, "cur"},
      {"old set moved aside, new not in place", false, true, true, "old"},
      {"swapped, old not removed", true, false, true, "cur"},
      {"new set half written, no data yet", false, true, false, ""},
      {"nothing at all", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    for (auto [on, dir, value] : {std::tuple{c.data, "data", "cur"}, {c.next, "data.new", "new"},
                                   {c.old, "data.old", "old"}}) {
      if (!on) continue;
      fs::create_directory(root / dir);
      WriteText(root / dir / "r.bin", value);
    }
    auto idb = Open(root.path());
    Records want;
    if (*c.want) want = Set({{"r", c.want}});
    EXPECT_EQ(idb->All().value(), want);
    // Every case ends with just "data", created if need be, with the leftovers removed.
    EXPECT_EQ(Entries(root.path()), (std::set<std::string>{"data"}));
  }
}

TEST(Wipes, WipeRecordsKeepsOnlyTheDuressFlag) {
  ScratchDir root;
  auto idb = Open(root.path());
  WriteText(root / "outside.txt", "keep me");
  ASSERT_TRUE(idb->Put("duress-flag", ToBytes("1")));
  ASSERT_TRUE(idb->Put("key.wrapped", ToBytes("k")));
  ASSERT_TRUE(idb->Put("x.a", ToBytes("a")));
  fs::create_directories(idb->dir() / "sub" / "deeper");
  WriteText(idb->dir() / "sub" / "deeper" / "f.bin", "f");
  WriteText(idb->dir() / "stray.bin.tmp", "t");
  // The link must go without its target being overwritten; the target's text is checked after the
  // wipe.
  fs::create_symlink(root / "outside.txt", idb->dir() / "link.bin");
  fs::create_directory(root / "data.new");
  WriteText(root / "data.new" / "n.bin", "n");
  ASSERT_TRUE(idb->WipeRecords());
  EXPECT_EQ(Entries(idb->dir()), (std::set<std::string>{"duress-flag.bin"}));
  // The leftover "data.new" is wiped as well, while "data" itself and the unrelated neighbour
  // stay.
  EXPECT_EQ(Entries(root.path()), (std::set<std::string>{"data", "outside.txt"}));
  EXPECT_EQ(ReadText(root / "outside.txt"), "keep me");

  // Upper case is the same flag.
  fs::rename(idb->dir() / "duress-flag.bin", idb->dir() / "DURESS-FLAG.bin");
  ASSERT_TRUE(idb->WipeRecords());
  EXPECT_EQ(Entries(idb->dir()), (std::set<std::string>{"DURESS-FLAG.bin"}));

  fs::create_directory(root / "data.old");
  // Unlike WipeRecords, this removes "data" with the flag in it, and "data.old" too, but still
  // leaves the root's other files.
  ASSERT_TRUE(idb->Wipe());
  EXPECT_EQ(Entries(root.path()), (std::set<std::string>{"outside.txt"}));
  EXPECT_EQ(ReadText(root / "outside.txt"), "keep me");
  EXPECT_TRUE(idb->Wipe());  // nothing left: no error
}

TEST(Wipes, ShredOverwritesBeforeRemovingAndNeverFollowsLinks) {
  ScratchDir root;
  // The shift binds first, so this is 3145728 | 5 = 3145733 bytes: three full MiB and a 5-byte
  // tail that must be overwritten too.
  const std::string secret(3 << 20 | 5, 's');  // more than three blocks
  WriteText(root / "f", secret);
  // A second hard link keeps the inode alive after "f" is removed, so the overwritten bytes can
  // still be read.
  ASSERT_EQ(::link((root / "f").c_str(), (root / "twin").c_str()), 0);
  ASSERT_TRUE(Shred(root / "f"));
  EXPECT_FALSE(fs::exists(root / "f"));
  const std::string after = ReadText(root / "twin");  // the same inode
  // An unchanged size shows the bytes were overwritten in place, not truncated away.
  ASSERT_EQ(after.size(), secret.size());
  // Single 's' bytes may turn up by chance in the overwritten data; a run of 64 would be surviving
  // content.
  EXPECT_EQ(after.find(std::string(64, 's')), std::string::npos);

  WriteText(root / "empty", "");
  EXPECT_TRUE(Shred(root / "empty"));
  EXPECT_FALSE(fs::exists(root / "empty"));
  EXPECT_TRUE(Shred(root / "missing"));

  WriteText(root / "target", "keep me");
  fs::create_symlink(root / "target", root / "link");
  EXPECT_TRUE(Shred(root / "link"));
  // Asks about the link itself, since exists() would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(root / "link"));
  EXPECT_EQ(ReadText(root / "target"), "keep me");

  // A link standing for a whole folder is removed itself.
  fs::create_directory(root / "real");
  WriteText(root / "real" / "a.bin", "keep me too");
  fs::create_directory_symlink(root / "real", root / "data");
  EXPECT_TRUE(shredTree(root / "data"));
  // A path that does not exist counts as wiped.
  EXPECT_TRUE(wipeTree(root / "real2"));
  EXPECT_FALSE(fs::is_symlink(root / "data"));
  EXPECT_EQ(ReadText(root / "real" / "a.bin"), "keep me too");
}

}  // namespace
}  // namespace zelvo::webhost
