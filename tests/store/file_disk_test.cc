/*
 * Checks how the file disk maps records to files in a folder, and what a reader finds there after
 * writes, removals and failures. Most tests act through the disk interface and then look at the
 * folder directly, so that a fault hidden by the disk's own reads still shows. The last test puts
 * a fault-injecting disk over a real folder to make single steps of a write fail.
 */
#include "store/file_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "store/errors.h"
#include "store/support/fault_disk.h"
#include "store/support/file_text.h"
#include "store/support/scratch_dir.h"

namespace zelvo::store {
namespace {

namespace fs = std::filesystem;
using testkit::DiskFault;
using testkit::DiskOp;
using testkit::FaultDisk;
using testkit::FaultKind;
using testkit::FileText;
using testkit::ScratchDir;

class FileDiskTest : public testing::Test {
 protected:
  std::string Value(std::string_view name) {
    std::optional<Bytes> got = disk_->Read(name).value();
    return got ? AsString(*got) : "<none>";
  }

  // Must stay declared before the disk, whose initializer uses this folder's path.
  ScratchDir dir_;
  std::shared_ptr<Disk> disk_ = FileDisk(dir_.path());
};

TEST_F(FileDiskTest, RecordsAreBinFilesAndTheWrappedKeyKeepsItsName) {
  ASSERT_TRUE(disk_->Write("account", AsBytes("acc")));
  ASSERT_TRUE(disk_->Write("key.wrapped", AsBytes("wrapped")));
  EXPECT_EQ(FileText(dir_ / "account.bin"), "acc");
  EXPECT_EQ(FileText(dir_ / "key.wrapped"), "wrapped");
  // The mask keeps all mode bits, so the file must be readable and writable by its owner and carry
  // no other permission.
  EXPECT_EQ(fs::status(dir_ / "account.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Neither the key nor a leftover sibling is a record; a folder is not one.
  ASSERT_TRUE(WriteFileAtomic(dir_ / "account.bin.tmp", AsBytes("half")));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "chat-b.bin", AsBytes("b")));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "chat-a.bin", AsBytes("a")));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "notes.txt", AsBytes("n")));
  fs::create_directory(dir_ / "chat-dir.bin");
  // The names come back sorted and without ".bin", although chat-b was written before chat-a.
  EXPECT_EQ(disk_->List("").value(), (std::vector<std::string>{"account", "chat-a", "chat-b"}));
  EXPECT_EQ(disk_->List("chat-").value(), (std::vector<std::string>{"chat-a", "chat-b"}));
  EXPECT_EQ(disk_->List("chat-a").value(), std::vector<std::string>{"chat-a"});
}

TEST_F(FileDiskTest, WriteReplacesWholeAndReadTellsMissingFromBroken) {
  ASSERT_TRUE(disk_->Write("state", Bytes(5000, 'o')));
  // The second value is far shorter than the first, so any of the 5000 old bytes left behind it
  // would show.
  ASSERT_TRUE(disk_->Write("state", AsBytes("short")));
  EXPECT_EQ(Value("state"), "short");
  EXPECT_EQ(Value("never"), "<none>");

  // A folder in the record's place exists but cannot be read as a file, so the read must fail
  // rather than report a missing record.
  fs::create_directory(dir_ / "broken.bin");
  EXPECT_FALSE(disk_->Read("broken"));
}

TEST_F(FileDiskTest, ListOfAMissingFolderIsEmptyButAnUnreadableFolderIsAnError) {
  EXPECT_EQ(FileDisk(dir_ / "missing")->List("").value(), std::vector<std::string>{});
  ASSERT_TRUE(WriteFileAtomic(dir_ / "plain-file", AsBytes("x")));
  EXPECT_FALSE(FileDisk(dir_ / "plain-file")->List(""));
}

TEST_F(FileDiskTest, NamesThatLeaveTheFolderAreRefused) {
  // The explicit length 3 keeps the zero byte inside the name; without it the string would end at
  // "x", an ordinary name.
  for (const std::string& name : {std::string("../escape"), std::string("a/b"), std::string(""),
                                  std::string("x\0y", 3)}) {
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_TRUE(disk_->Write(name, AsBytes("x")).error().SameAs(ErrBadFileName()));
    EXPECT_TRUE(disk_->Read(name).error().SameAs(ErrBadFileName()));
    EXPECT_TRUE(disk_->Remove(name).error().SameAs(ErrBadFileName()));
  }
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape.bin"));
}

// The hard link keeps the file's data reachable after its record name is gone. Had Remove only
// unlinked the file, or written a new one in its place, the witness would still hold the secret.
TEST_F(FileDiskTest, RemoveOverwritesTheFileInPlaceBeforeDeletingIt) {
  const std::string secret(3000, 's');
  ASSERT_TRUE(disk_->Write("chat-1", AsBytes(secret)));
  // A second name for the same file shows what became of its bytes.
  fs::create_hard_link(dir_ / "chat-1.bin", dir_ / "witness");
  ASSERT_TRUE(disk_->Remove("chat-1"));
  EXPECT_FALSE(fs::exists(dir_ / "chat-1.bin"));
  const std::string after = FileText(dir_ / "witness");
  EXPECT_EQ(after.size(), secret.size());
  // Looks for a run of eight letters, because a lone 's' could also occur among the bytes that
  // replaced the secret.
  EXPECT_EQ(after.find("ssssssss"), std::string::npos);

  ASSERT_TRUE(disk_->Remove("never-written"));
}

// Overwriting before deletion must not follow the link, or the file it points to would lose its
// contents.
TEST_F(FileDiskTest, RemoveDeletesALinkNotWhatItPointsTo) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "elsewhere", AsBytes("keep me")));
  fs::create_symlink(dir_ / "elsewhere", dir_ / "chat-1.bin");
  ASSERT_TRUE(disk_->Remove("chat-1"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "chat-1.bin"));
  EXPECT_EQ(FileText(dir_ / "elsewhere"), "keep me");
}

TEST_F(FileDiskTest, FailedRenameOrFlushLeavesTheOldRecordWhole) {
  struct Case {
    FaultKind kind;
    const char* step;
    int pauses;
  };
  // A failing rename is retried with 49 pauses before the write gives up, while a failing flush
  // ends it with none.
  for (const Case& c : {Case{FaultKind::kFailedRename, "rename", 49}, Case{FaultKind::kFailedFlush, "flush", 0}}) {
    SCOPED_TRACE(c.step);
    ScratchDir dir;
    auto disk = FaultDisk::OverFolder(dir.path());
    ASSERT_TRUE(disk->Write("account", AsBytes("old")));
    // Injected after the first write, so nth = 1 hits the write of "new" and leaves "old" in place
    // to be checked.
    disk->Inject({.op = DiskOp::kWrite, .names = {"account"}, .nth = 1, .kind = c.kind});

    Status s = disk->Write("account", AsBytes("new"));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Message().find(c.step), std::string::npos) << s.error().Message();
    EXPECT_EQ(disk->RenamePauses(), c.pauses);
    EXPECT_EQ(FileText(dir / "account.bin"), "old");
    EXPECT_FALSE(fs::exists(dir / "account.bin.tmp"));

    // The fault is used up by now, so the same write goes through, which shows the failure left
    // nothing in its way.
    ASSERT_TRUE(disk->Write("account", AsBytes("new")));
    EXPECT_EQ(FileText(dir / "account.bin"), "new");
  }
}

}  // namespace
}  // namespace zelvo::store
