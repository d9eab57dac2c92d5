/*
 * Checks the disk that keeps records in memory and mirrors them to a folder, sealed under hidden
 * names once a key is given. Cases act through a loaded WebDisk, then look at the folder through a
 * separate store on the same root, so memory and files are judged apart. Two records, key.wrapped
 * and duress-flag, stay plain and need no key.
 */
#include "webhost/web_disk.h"

#include <gtest/gtest.h>

#include "crypto/random.h"
#include "webhost/errors.h"
#include "webhost/sealed_rec.h"
#include "webhost/support/folder_fixture.h"

namespace zelvo::webhost {
namespace {

namespace fs = std::filesystem;
using store::testkit::ScratchDir;
using testkit::Entries;
using testkit::Set;

Secret NewKey() { return Secret(crypto::Rand(32)); }

// Each test gets its own scratch root and random key. The save watcher given to Load captures the
// fixture and appends to results_, so a loaded disk must not be used after the fixture is gone.
class WebDiskTest : public ::testing::Test {
 protected:
  // Opens a new store on every call, so what it returns comes from the files and not from a disk
  // under test.
  std::shared_ptr<FileIdb> Folder() { return OpenFileIdb(root_.path()).value(); }
  std::shared_ptr<WebDisk> Load(std::shared_ptr<IdbAPI> db = nullptr) {
    Result<std::shared_ptr<WebDisk>> disk = LoadWebDisk(db ? db : Folder(), [this](const Status& s) {
      results_.push_back(s.has_value());
    });
    EXPECT_TRUE(disk.has_value());
    return disk.value_or(nullptr);
  }
  Records FolderFiles() { return Folder()->All().value(); }

  ScratchDir root_;
  std::vector<bool> results_;
  const Secret key_ = NewKey();
};

TEST_F(WebDiskTest, ClosedUntilNamesExceptTheTwoPlainRecords) {
  auto disk = Load();
  Status s = disk->Write("prefs", ToBytes("p"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrNamesClosed()));
  EXPECT_FALSE(disk->Remove("prefs").has_value());
  // Before Names, a read of a hidden record is no error: it succeeds with an empty optional,
  // unlike the write and removal above.
  EXPECT_FALSE(disk->Read("prefs").value().has_value());
  EXPECT_TRUE(disk->Rekey(key_, std::nullopt).error().Is(ErrNamesClosed()));
  EXPECT_TRUE(disk->ReplaceAll({}).error().Is(ErrNamesClosed()));
  ASSERT_TRUE(disk->Write("key.wrapped", ToBytes("wrapped")));
  ASSERT_TRUE(disk->Write("duress-flag", ToBytes("1")));
  EXPECT_EQ(FolderFiles(), Set({{"key.wrapped", "wrapped"}, {"duress-flag", "1"}}));
  EXPECT_EQ(testkit::ReadText(root_ / "data" / "key.wrapped"), "wrapped");
  // The save watcher heard every write and removal, failed ones too.
  EXPECT_EQ(results_, (std::vector<bool>{false, false, true, true}));
}

TEST_F(WebDiskTest, WritesLandSealedUnderHiddenNamesAndReadBack) {
  auto disk = Load();
  ASSERT_TRUE(disk->Names(key_));
  ASSERT_TRUE(disk->Write("prefs", ToBytes("first")));
  Bytes one = FolderFiles().at(hid(key_, "prefs"));
  ASSERT_TRUE(disk->Write("prefs", ToBytes("first")));
  Bytes two = FolderFiles().at(hid(key_, "prefs"));
  EXPECT_NE(one, two);  // a fresh nonce per write
  EXPECT_EQ(FolderFiles().size(), 1u);
  const std::string h = hid(key_, "prefs");
  // 34 characters are a two-character prefix and 32 hex digits; the check below starts at index 2
  // to pass over the prefix.
  EXPECT_EQ(h.size(), 34u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef", 2), std::string::npos);

  auto again = Load();
  // The loaded file counts as held because without the key its name and content cannot be opened;
  // Names then turns it into a readable record.
  EXPECT_EQ(again->Held(), 1u);
  EXPECT_FALSE(again->Read("prefs").value().has_value());
  ASSERT_TRUE(again->Names(key_));
  EXPECT_EQ(again->Read("prefs").value(), ToBytes("first"));
  ASSERT_TRUE(again->Remove("prefs"));
  EXPECT_TRUE(FolderFiles().empty());
  // Looks at the raw folder too, so a leftover file that the store would not list also fails the
  // test.
  EXPECT_TRUE(Entries(root_ / "data").empty());
}

TEST_F(WebDiskTest, ForgetClosesWritesUntilTheKeyComesBack) {
  auto disk = Load();
  ASSERT_TRUE(disk->Names(key_));
  ASSERT_TRUE(disk->Write("prefs", ToBytes("p")));
  disk->Forget();
  EXPECT_TRUE(disk->Write("prefs", ToBytes("q")).error().Is(ErrNamesClosed()));
  // Even the key that was just in use is refused here, as Forget leaves only Names as the way
  // back.
  EXPECT_TRUE(disk->Rekey(key_, std::nullopt).error().Is(ErrNamesClosed()));
  EXPECT_EQ(disk->Read("prefs").value(), ToBytes("p")) << "reads still answer from memory";
  ASSERT_TRUE(disk->Write("duress-flag", ToBytes("1"))) << "the plain records need no key";
  ASSERT_TRUE(disk->Names(key_));
  ASSERT_TRUE(disk->Write("prefs", ToBytes("q")));
  EXPECT_EQ(disk->All(), Set({{"prefs", "q"}, {"duress-flag", "1"}}));
  EXPECT_EQ(FolderFiles().count(hid(key_, "prefs")), 1u);
}

TEST_F(WebDiskTest, NamesRewritesAFolderOfPlainStoreNamesOnce) {
  auto folder = Folder();
  ASSERT_TRUE(folder->Put("prefs", ToBytes("p")));
  ASSERT_TRUE(folder->Put("chat-1", ToBytes("c")));
  ASSERT_TRUE(folder->Put("key.wrapped", ToBytes("k")));
  // One record is already sealed under the key, so Names meets plain and sealed files in the same
  // folder and has to keep both kinds.
  ASSERT_TRUE(folder->Put(sealRec(key_, "sealed", ToBytes("s")).name, sealRec(key_, "sealed", ToBytes("s")).data));
  // A rewrite that fails leaves the disk closed and the folder as it was.
  auto failing = std::make_shared<testkit::FailingIdb>(folder);
  auto disk = Load(failing);
  // Set only after the load, so the rewrite inside Names is the step that fails.
  failing->failing = true;
  EXPECT_FALSE(disk->Names(key_));
  EXPECT_TRUE(disk->Write("prefs", ToBytes("x")).error().Is(ErrNamesClosed()));
  EXPECT_EQ(FolderFiles().count("prefs"), 1u);
  failing->failing = false;
  ASSERT_TRUE(disk->Names(key_));
  EXPECT_EQ(disk->All(), Set({{"prefs", "p"}, {"chat-1", "c"}, {"key.wrapped", "k"}, {"sealed", "s"}}));
  // Three hidden names and key.wrapped make four, so no plain-named copy of prefs or chat-1
  // remains beside its sealed one.
  EXPECT_EQ(FolderFiles().size(), 4u);
  EXPECT_EQ(FolderFiles().count(hid(key_, "prefs")), 1u);
  EXPECT_EQ(FolderFiles().count(hid(key_, "chat-1")), 1u);
  EXPECT_EQ(FolderFiles().at("key.wrapped"), ToBytes("k"));
  EXPECT_EQ(disk->Read("chat-1").value(), ToBytes("c"));
  // Names is taken once: another key changes nothing.
  ASSERT_TRUE(disk->Names(NewKey()));
  ASSERT_TRUE(disk->Write("prefs", ToBytes("q")));
  EXPECT_EQ(FolderFiles().count(hid(key_, "prefs")), 1u);
}

TEST_F(WebDiskTest, SealedRecordsThatDoNotOpenStayHeldAndAreCarriedAlong) {
  const Secret other = NewKey();
  auto folder = Folder();
  FolderRec good = sealRec(key_, "good", ToBytes("g"));
  FolderRec a = sealRec(key_, "a", ToBytes("a"));
  FolderRec b = sealRec(key_, "b", ToBytes("b"));
  FolderRec foreign = sealRec(other, "foreign", ToBytes("f"));
  // Takes the bytes by value, so flipping one bit leaves the caller's record intact.
  auto bump = [](Bytes d, size_t at) {
    d[at] ^= 1;
    return d;
  };
  Bytes header_len(good.data);
  // The first two bytes hold the length L, high byte first. Setting the low byte to 27 puts L one
  // below the least accepted value of 28.
  header_len[1] = 27;
  Bytes beyond(good.data);
  // A high byte of 1 makes L at least 256, more than this small record holds.
  beyond[0] = 1;
  struct Bad {
    const char* why;
    std::string name;
    Bytes data;
  };
  const Bad bad[] = {
      {"shorter than 2 bytes", hid(key_, "r1"), ToBytes("x")},
      {"L below 28", hid(key_, "r2"), header_len},
      {"L beyond the record", hid(key_, "r3"), beyond},
      {"name ciphertext altered", hid(key_, "r4"), bump(sealRec(key_, "r4", ToBytes("4")).data, 20)},
      {"swapped with another file (a)", a.name, b.data},
      {"swapped with another file (b)", b.name, a.data},
      {"sealed under another names key", foreign.name, foreign.data},
  };
  ASSERT_TRUE(folder->Put(good.name, good.data));
  for (const Bad& r : bad) ASSERT_TRUE(folder->Put(r.name, r.data)) << r.why;
  auto disk = Load();
  ASSERT_TRUE(disk->Names(key_));
  EXPECT_EQ(disk->All(), Set({{"good", "g"}}));
  // Records that do not open are counted, not dropped and not reported as an error: Names succeeds
  // and All shows just the good one.
  EXPECT_EQ(disk->Held(), std::size(bad));
  for (const Bad& r : bad) {
    EXPECT_FALSE(openRec(key_, r.name, r.data).has_value()) << r.why;
  }

  // Re-keyed: every held file comes along byte for byte.
  const Secret next = NewKey();
  ASSERT_TRUE(disk->Rekey(next, ToBytes("new wrapped")));
  Records files = FolderFiles();
  // Seven held files, the good record sealed again under the new key, and key.wrapped make nine. A
  // ninth-plus file would mean the old copy of the good record was left behind.
  EXPECT_EQ(files.size(), std::size(bad) + 2);
  for (const Bad& r : bad) EXPECT_EQ(files.at(r.name), r.data) << r.why;
  EXPECT_EQ(files.at("key.wrapped"), ToBytes("new wrapped"));
  EXPECT_EQ(openRec(next, hid(next, "good"), files.at(hid(next, "good")))->data, ToBytes("g"));
  EXPECT_EQ(disk->Read("key.wrapped").value(), ToBytes("new wrapped"));
  // The foreign record still opens under its own key.
  EXPECT_EQ(openRec(other, foreign.name, files.at(foreign.name))->name, "foreign");
}

TEST_F(WebDiskTest, RefusedNamesAndFullDiskLeaveTheMemoryUnchanged) {
  auto full = std::make_shared<testkit::FailingIdb>(Folder());
  auto disk = Load(full);
  ASSERT_TRUE(disk->Names(key_));
  ASSERT_TRUE(disk->Write("prefs", ToBytes("old")));
  full->failing = true;
  Status s = disk->Write("prefs", ToBytes("new"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("no space"), std::string::npos);
  EXPECT_FALSE(disk->Write("other", ToBytes("x")));
  EXPECT_EQ(disk->All(), Set({{"prefs", "old"}}));
  // A re-key that cannot reach the folder must change neither the key in use nor the wrapped
  // record in memory; the next line and the last write of this test check both.
  EXPECT_FALSE(disk->Rekey(NewKey(), ToBytes("k")));
  EXPECT_EQ(disk->Read("key.wrapped").value(), std::nullopt);
  // The folder accepts writes again, so the refusals below come from the names themselves.
  full->failing = false;
  for (std::string bad : {std::string(".x"), std::string("a/b"), std::string("../a"), std::string(81, 'a')}) {
    Status w = disk->Write(bad, ToBytes("v"));
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().Is(ErrRecName())) << bad;
  }
  EXPECT_EQ(disk->All(), Set({{"prefs", "old"}}));
  // The key in use is still the old one.
  ASSERT_TRUE(disk->Write("prefs", ToBytes("newer")));
  // Had the failed re-key switched keys, this write would have landed under another hidden name.
  EXPECT_EQ(FolderFiles().count(hid(key_, "prefs")), 1u);
}

// ReplaceAll changes the folder only. Afterwards the files hold chat-9 and key.wrapped while this
// disk still answers with prefs, so the two differ until a disk is loaded anew.
TEST_F(WebDiskTest, ReplaceAllSealsUnderTheCurrentKeyAndLeavesTheMemory) {
  auto disk = Load();
  ASSERT_TRUE(disk->Names(key_));
  ASSERT_TRUE(disk->Write("prefs", ToBytes("p")));
  ASSERT_TRUE(disk->ReplaceAll(Set({{"chat-9", "c"}, {"key.wrapped", "k"}})));
  Records files = FolderFiles();
  // Two files, not three: the sealed prefs file was replaced along with the rest.
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("key.wrapped"), ToBytes("k"));
  EXPECT_EQ(openRec(key_, hid(key_, "chat-9"), files.at(hid(key_, "chat-9")))->data, ToBytes("c"));
  EXPECT_EQ(disk->All(), Set({{"prefs", "p"}}));
}

}  // namespace
}  // namespace zelvo::webhost
