/*
 * Covers how a lock record is stored and read back: its JSON follows a four-byte magic, the vault
 * wraps both, and a box holds the result. Tests build such files by hand to feed the loader
 * malformed or unusual records, or save real records and read them again. The loader tells an
 * absent record, which is an empty optional, from an unreadable one, which is an error. That
 * difference matters because recFor creates a record when there is none.
 */
#include "webhost/lock_rec.h"

#include <gtest/gtest.h>

#include "crypto/random.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"
#include "webhost/errors.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/support/secret_count.h"

namespace zelvo::webhost {
namespace {

using store::testkit::MemVault;
using store::testkit::ScratchDir;

class LockRecTest : public ::testing::Test {
 protected:
  // Wraps "ZLL1" (or another magic) followed by `json` as a lock file.
  Bytes LockFile(std::string_view json, std::string_view magic = "ZLL1") {
    return vault_.Wrap(Concat(AsBytes(magic), AsBytes(json))).value();
  }
  // Boxes made by separate calls share the path, so what one call saves reaches the next through
  // the file.
  std::shared_ptr<FileBox> Box() { return FileBox::Make(dir_ / "lock.bin").value(); }

  testkit::SecretCount count_;
  ScratchDir dir_;
  MemVault vault_;
  // The quotes are part of these strings, so they can be spliced into JSON as they are. A valid
  // "s" decodes to 32 bytes, which makes s31_ one byte short.
  const std::string s32_ = "\"" + Base64(Bytes(32, 7)) + "\"";
  const std::string s31_ = "\"" + Base64(Bytes(31, 7)) + "\"";
  const std::string blob_ = "\"" + Base64(Bytes(40, 9)) + "\"";
};

TEST_F(LockRecTest, UnreadableRecordsAreBadAndTheFileStaysAsItWas) {
  struct Case {
    const char* why;
    Bytes file;
  };
  const Case cases[] = {
      {"bytes the vault cannot open", crypto::Rand(80)},
      {"another magic", LockFile("{\"s\":" + s32_ + "}", "ZLX1")},
      {"shorter than the magic", vault_.Wrap(AsBytes("ZL")).value()},
      {"invalid JSON", LockFile("{\"s\":")},
      {"not an object", LockFile("[1,2]")},
      {"both s and st", LockFile("{\"s\":" + s32_ + ",\"st\":" + blob_ + "}")},
      {"31 bytes in s", LockFile("{\"s\":" + s31_ + "}")},
      {"31 bytes in s beside st", LockFile("{\"s\":" + s31_ + ",\"st\":" + blob_ + "}")},
      {"sb without st", LockFile("{\"s\":" + s32_ + ",\"sb\":" + blob_ + "}")},
      {"pv without st", LockFile("{\"s\":" + s32_ + ",\"pv\":" + blob_ + "}")},
      {"no form at all", LockFile("{\"name\":\"Ann\"}")},
      {"larger than 1 MiB", Bytes(kMaxLockFile + 1, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Written past the box and the vault, because some cases are not wrapped at all.
    ASSERT_TRUE(WriteFileAtomic(dir_ / "lock.bin", c.file));
    Result<std::optional<LockRec>> rec = loadRec(*Box(), vault_);
    ASSERT_FALSE(rec);
    EXPECT_TRUE(rec.error().Is(ErrBadRec()));
    // With no file, recFor makes a new record. Here it must refuse instead, since replacing an
    // unreadable file would destroy whatever secret it still holds.
    Result<LockRec> made = recFor(*Box(), vault_);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().Is(ErrBadRec()));
    EXPECT_EQ(ReadFile(dir_ / "lock.bin").value(), c.file);
  }
}

TEST_F(LockRecTest, ReadsWhatItShouldAndKnowsItsForms) {
  struct Case {
    const char* why;
    std::string json;
    bool sealed, bio_ok;
  };
  // A plain "s" does not count as sealed, while "st" or "sp" does. Biometric unlock needs "sb" and
  // is ruled out by a duress PIN, as the fifth case shows.
  const Case cases[] = {
      {"S in upper case", "{\"S\":" + s32_ + "}", false, false},
      {"unknown keys", "{\"s\":" + s32_ + ",\"later\":{\"x\":[1]},\"more\":true}", false, false},
      {"np beside s", "{\"s\":" + s32_ + ",\"np\":true}", false, false},
      {"keeper seal with bio", "{\"st\":" + blob_ + ",\"sb\":" + blob_ + ",\"pv\":" + blob_ + "}", true, true},
      {"bio with a duress PIN", "{\"st\":" + blob_ + ",\"sb\":" + blob_ + ",\"lock\":{\"on\":true,\"dhash\":" + blob_ + "}}",
       true, false},
      {"browser seal", "{\"sp\":" + blob_ + ",\"ks\":" + blob_ + ",\"kt\":2}", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(Box()->Put(LockFile(c.json)));
    Result<std::optional<LockRec>> rec = loadRec(*Box(), vault_);
    ASSERT_TRUE(rec) << rec.error().Message();
    ASSERT_TRUE(rec->has_value());
    EXPECT_TRUE(valid(**rec));
    EXPECT_EQ(sealed(**rec), c.sealed);
    EXPECT_EQ(bioOK(**rec), c.bio_ok);
  }
}

TEST_F(LockRecTest, WritesItsFieldsInOrderAndRoundTrips) {
  LockRec rec;
  rec.S = Secret(Bytes(32, 1));
  rec.SP = {2};
  rec.KSalt = {3};
  rec.KT = 4;
  rec.KM = 5;
  rec.KP = 6;
  rec.For = {7};
  rec.Lock = engine::LockCfg{};
  rec.Lock->On = true;
  rec.Name = "Ann";
  rec.ST = {8};
  rec.SB = {9};
  rec.Prev = {10};
  rec.NoPin = true;
  const std::string text = json::Encode(rec);
  size_t at = 0;
  // Each search starts where the previous key was found, so a key written too early is missed. The
  // closing quote keeps "s" from matching "sp".
  for (const char* key : {"\"s\"", "\"sp\"", "\"ks\"", "\"kt\"", "\"km\"", "\"kp\"", "\"for\"", "\"lock\"",
                          "\"name\"", "\"st\"", "\"sb\"", "\"pv\"", "\"np\""}) {
    size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  EXPECT_EQ(json::Encode(LockRec{}), "{}");

  // Absent, then saved, then the same record back; recFor keeps it.
  EXPECT_FALSE(loadRec(*Box(), vault_).value().has_value());
  // The first call finds nothing, makes a 32-byte S and saves it. The second must load that same
  // record, not draw another secret.
  LockRec made = recFor(*Box(), vault_).value();
  EXPECT_EQ(made.S.size(), 32u);
  LockRec again = recFor(*Box(), vault_).value();
  EXPECT_TRUE(sameRec(made, again));
  again.Name = "Bob";
  EXPECT_FALSE(sameRec(made, again));
  // The file holds no plain JSON.
  EXPECT_EQ(testkit::ReadText(dir_ / "lock.bin").find("\"s\""), std::string::npos);
}

TEST_F(LockRecTest, BoxesFailAsTheirPlaceDoes) {
  for (const char* bad : {"lock", ".bin", "lock.bin.tmp", "lock.txt"}) {
    Result<std::shared_ptr<FileBox>> box = FileBox::Make(dir_ / bad);
    ASSERT_FALSE(box) << bad;
    EXPECT_TRUE(box.error().Is(ErrBoxPath()));
  }
  store::testkit::FailingVault failing;
  // Wrapping comes before any write, so a vault failure must not leave even an empty lock file
  // behind.
  failing.FailWrap(true);
  LockRec rec;
  rec.S = Secret(Bytes(32, 1));
  EXPECT_FALSE(saveRec(*Box(), failing, rec));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "lock.bin"));

  // Memory boxes belong to a disk: asking twice for one disk gives the same box, so a record saved
  // or cleared through one call is seen by the next, while the other disk's box stays empty.
  std::shared_ptr<store::Disk> one = store::NewMemDisk(), two = store::NewMemDisk();
  ASSERT_TRUE(saveRec(*memBoxFor(one), vault_, rec));
  EXPECT_EQ(memBoxFor(one), memBoxFor(one));
  EXPECT_TRUE(loadRec(*memBoxFor(one), vault_).value().has_value());
  EXPECT_FALSE(loadRec(*memBoxFor(two), vault_).value().has_value());
  memBoxFor(one)->clear();
  EXPECT_FALSE(loadRec(*memBoxFor(one), vault_).value().has_value());
}

}  // namespace
}  // namespace zelvo::webhost
