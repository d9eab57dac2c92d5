#include "desktop/keys/kek.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "base/log.h"
#include "crypto/random.h"
#include "core/errors.h"
#include "desktop/keys/fake_chip.h"
#include "desktop/keys/fake_protector.h"
#include "desktop/keys/file_protector.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/shred.h"
#include "desktop/keys/wipe.h"
#include "engine/errors.h"

namespace zelvo::desktop::keys {
namespace {

namespace fs = std::filesystem;
using testing::FakeChipHost;
using testing::MemProtector;

struct Move;

class KekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kek-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    platform_ = platformFor(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  KekPlatform platformFor(const fs::path& root) {
    KekPlatform p;
    p.chip = chip_;
    p.keyring = keyring_;
    p.file = std::make_shared<FileProtector>(root);
    p.keyringRegistered = [this] { return keyringRegistered_; };
    p.keyringHasDefault = [this] { return keyringHasDefault_; };
    p.pause = [this](std::chrono::milliseconds d) { waited_ += d; };
    return p;
  }

  Bytes kekFile() { return **ReadKeyFile(root_ / "kek.bin"); }
  Bytes firstStartFor(const Move& m);
  void writeKekFile(ByteView b) { ASSERT_TRUE(WriteFileAtomic(root_ / "kek.bin", b)); }

  // The wrapped form of a fixed key under the vault, to prove that a later
  // vault of the same root holds the same KEK.
  static Bytes wrapProbe(store::Vault& v) { return *v.Wrap(ToBytes("probe key of thirty-two bytes!!!")); }
  static bool opensProbe(store::Vault& v, ByteView wrapped) {
    Result<Secret> k = v.Unwrap(wrapped);
    return k && AsString(k->view()) == "probe key of thirty-two bytes!!!";
  }

  fs::path root_;
  std::shared_ptr<FakeChipHost> chip_ = std::make_shared<FakeChipHost>();
  std::shared_ptr<MemProtector> keyring_ = std::make_shared<MemProtector>();
  bool keyringRegistered_ = true;
  bool keyringHasDefault_ = true;
  std::chrono::milliseconds waited_{0};
  KekPlatform platform_;
};

TEST_F(KekTest, FirstStartWithChipSealsInChipAndReopens) {
  Result<OpenedKek> first = OpenKek(platform_, root_);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->inChip);
  Bytes file = kekFile();
  ASSERT_GT(file.size(), 6u);
  EXPECT_EQ(AsString(ByteView(file).first(4)), "ZLK1");
  EXPECT_EQ(file[4], kKindChip);
  std::string name = AsString(ByteView(file).subspan(6, file[5]));
  EXPECT_TRUE(name.starts_with("Zelvo-" + Tag(root_) + "-kek-")) << name;
  EXPECT_EQ(name.size(), 6 + 12 + 5 + 16u);
  EXPECT_EQ(file.size(), 6 + name.size() + 256);
  Bytes probe = wrapProbe(*first->vault);

  Result<OpenedKek> again = OpenKek(platform_, root_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->inChip);
  EXPECT_TRUE(opensProbe(*again->vault, probe));
  EXPECT_EQ(kekFile(), file);
}

TEST_F(KekTest, NoChipSealsWithKeyringAndToChipRefusesChangingNothing) {
  chip_->state().present = false;
  Result<OpenedKek> first = OpenKek(platform_, root_);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->inChip);
  Bytes file = kekFile();
  EXPECT_EQ(file[4], kKindKeyring);
  Status moved = ToChip(platform_, root_);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(ErrNoChip()));
  EXPECT_EQ(kekFile(), file);
  EXPECT_TRUE(chip_->state().keys.empty());
}

TEST_F(KekTest, ThreeFailedCreationsFallBackToKeyringAfterTwoPauses) {
  chip_->state().createFails = 3;
  Result<OpenedKek> first = OpenKek(platform_, root_);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->inChip);
  EXPECT_EQ(kekFile()[4], kKindKeyring);
  EXPECT_EQ(chip_->state().creates, 3);
  EXPECT_EQ(waited_, std::chrono::milliseconds(4000));
}

TEST_F(KekTest, NoSecretServiceAtAllUsesTheKeyFile) {
  chip_->state().present = false;
  keyringRegistered_ = false;
  Result<OpenedKek> first = OpenKek(platform_, root_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, kKindKeyFile);
  EXPECT_EQ(kekFile()[4], kKindKeyFile);
  EXPECT_EQ(fs::status(root_ / "kek.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  Bytes probe = wrapProbe(*first->vault);
  Result<OpenedKek> again = OpenKek(platform_, root_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(opensProbe(*again->vault, probe));
  EXPECT_EQ(keyring_->protects, 0);
}

TEST_F(KekTest, ASecretServiceWithoutADefaultCollectionCountsAsNone) {
  chip_->state().present = false;
  keyringHasDefault_ = false;
  Result<OpenedKek> first = OpenKek(platform_, root_);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->kind, kKindKeyFile);
  EXPECT_EQ(keyring_->protects, 0);
  EXPECT_FALSE(KeyringNow(platform_));
  // Once the kind is chosen, a default collection that appears later moves
  // nothing by itself.
  keyringHasDefault_ = true;
  EXPECT_TRUE(KeyringNow(platform_));
  ASSERT_TRUE(OpenKek(platform_, root_));
  EXPECT_EQ(KekKind(root_), kKindKeyFile);
}

TEST_F(KekTest, LockedKeyringWaitsAndNeverFallsBackToTheKeyFile) {
  chip_->state().present = false;
  keyring_->locked = true;
  Result<OpenedKek> first = OpenKek(platform_, root_);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(ErrKeyringWaitKey()));
  EXPECT_FALSE(first.error().Is(ErrKekGone()));
  EXPECT_FALSE(fs::exists(root_ / "kek.bin"));
  EXPECT_FALSE(fs::exists(root_ / "kek.key"));
  keyring_->locked = false;
  Result<OpenedKek> retry = OpenKek(platform_, root_);
  ASSERT_TRUE(retry);
  Bytes probe = wrapProbe(*retry->vault);
  keyring_->locked = true;
  Result<OpenedKek> locked = OpenKek(platform_, root_);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(ErrKeyringWaitKey()));
  keyring_->locked = false;
  Result<OpenedKek> unlocked = OpenKek(platform_, root_);
  ASSERT_TRUE(unlocked);
  EXPECT_TRUE(opensProbe(*unlocked->vault, probe));
}

TEST_F(KekTest, NotAKekRecordIsKekGoneAndLeftAlone) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"1 byte", ToBytes("Z")},
      {"4 bytes", ToBytes("ZLK1")},
      {"5 bytes", ToBytes("ZLK1\x01")},
      {"other magic", ToBytes("ZLK2\x02xxxxxxxxxxxxxxxxxxxxxxx")},
      {"kind 0", ToBytes(std::string("ZLK1\0xxxxxxxxxxxxxxxxxxxxxx", 27))},
      {"kind 4", ToBytes("ZLK1\x04xxxxxxxxxxxxxxxxxxxxxxx")},
      {"kind 255", ToBytes("ZLK1\xffxxxxxxxxxxxxxxxxxxxxxxx")},
      {"kind 1, n 0", ToBytes(std::string("ZLK1\x01\0abcdef", 12))},
      {"kind 1, no ciphertext", ToBytes("ZLK1\x01\x05" "abcde")},
      {"kind 1, name cut short", ToBytes("ZLK1\x01\x09" "abcde")},
      {"kind 2, sealed nothing", ToBytes("ZLK1\x02SS1")},
  };
  for (const Case& c : cases) {
    writeKekFile(c.file);
    Result<OpenedKek> opened = OpenKek(platform_, root_);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(opened.error().Is(ErrKekGone())) << c.name << ": " << opened.error().Message();
    EXPECT_EQ(kekFile(), c.file) << c.name;
    EXPECT_TRUE(chip_->state().keys.empty()) << c.name;
  }
}

TEST_F(KekTest, DeletedOrClearedKeyIsKekGoneWithTheFileUntouched) {
  ASSERT_TRUE(OpenKek(platform_, root_));
  Bytes file = kekFile();
  chip_->Clear();
  Result<OpenedKek> opened = OpenKek(platform_, root_);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrKekGone()));
  EXPECT_EQ(kekFile(), file);
}

TEST_F(KekTest, ChipDownWhileOpeningChangesNothing) {
  ASSERT_TRUE(OpenKek(platform_, root_));
  Bytes file = kekFile();
  chip_->state().down = true;
  Result<OpenedKek> opened = OpenKek(platform_, root_);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(engine::ErrChipDown()));
  EXPECT_EQ(i18n::Code(opened.error())->k, "win.err.chipUnavail");
  EXPECT_FALSE(opened.error().Is(ErrKekGone()));
  EXPECT_EQ(kekFile(), file);
}

TEST_F(KekTest, KeyringItemGoneIsKekGone) {
  chip_->state().present = false;
  ASSERT_TRUE(OpenKek(platform_, root_));
  keyring_->Forget();
  Result<OpenedKek> opened = OpenKek(platform_, root_);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrKekGone()));
}

TEST_F(KekTest, ToChipKeepsTheKekAndLeavesKindOneAlone) {
  chip_->state().present = false;
  Result<OpenedKek> first = OpenKek(platform_, root_);
  ASSERT_TRUE(first);
  Bytes probe = wrapProbe(*first->vault);
  chip_->state().present = true;
  ASSERT_TRUE(ToChip(platform_, root_));
  Bytes file = kekFile();
  EXPECT_EQ(file[4], kKindChip);
  Result<OpenedKek> moved = OpenKek(platform_, root_);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->inChip);
  EXPECT_TRUE(opensProbe(*moved->vault, probe));
  // Kind 1 already: nothing to do, nothing changes.
  size_t keys = chip_->state().keys.size();
  ASSERT_TRUE(ToChip(platform_, root_));
  EXPECT_EQ(kekFile(), file);
  EXPECT_EQ(chip_->state().keys.size(), keys);
}

// The moves of a KEK: from a first start without a chip (and with or
// without a keyring) to a chip or a keyring that came later.
struct Move {
  const char* name;
  bool keyringAtFirstStart;
  Status (*move)(const KekPlatform&, const fs::path&);
  uint8_t from, to;
};
const Move kMoves[] = {
    {"key file into the chip", false, ToChip, kKindKeyFile, kKindChip},
    {"keyring into the chip", true, ToChip, kKindKeyring, kKindChip},
    {"key file into the keyring", false, ToKeyring, kKindKeyFile, kKindKeyring},
};

// An empty data root whose first start keeps the KEK as `m` moves it from,
// then a chip and a keyring that answer; the probe wrapped by that KEK.
Bytes KekTest::firstStartFor(const Move& m) {
  fs::remove_all(root_);
  fs::create_directories(root_);
  keyring_->Forget();
  chip_->state() = {};
  chip_->state().present = false;
  keyringRegistered_ = m.keyringAtFirstStart;
  Result<OpenedKek> first = OpenKek(platform_, root_);
  EXPECT_TRUE(first && first->kind == m.from);
  chip_->state().present = true;
  keyringRegistered_ = true;
  return first ? wrapProbe(*first->vault) : Bytes();
}

// Every move keeps the KEK's value and leaves no old protector that would
// open a copy of "kek.bin" taken before the move.
TEST_F(KekTest, MovesRemoveTheOldProtector) {
  for (const Move& c : kMoves) {
    SCOPED_TRACE(c.name);
    const Bytes probe = firstStartFor(c);
    const Bytes before = kekFile();

    ASSERT_TRUE(c.move(platform_, root_));
    EXPECT_EQ(KekKind(root_), c.to);
    EXPECT_FALSE(fs::exists(root_ / "kek.key"));
    EXPECT_FALSE(fs::exists(root_ / "kek.from"));
    EXPECT_EQ(keyring_->holds(), c.to == kKindKeyring);
    Result<OpenedKek> moved = OpenKek(platformFor(root_), root_);
    ASSERT_TRUE(moved) << moved.error().Message();
    EXPECT_TRUE(opensProbe(*moved->vault, probe));
    // The record from before the move opens no more.
    const Bytes after = kekFile();
    writeKekFile(before);
    Result<OpenedKek> old = OpenKek(platformFor(root_), root_);
    ASSERT_FALSE(old);
    EXPECT_TRUE(old.error().Is(ErrKekGone())) << old.error().Message();
    writeKekFile(after);
  }
}

TEST_F(KekTest, ToKeyringNeedsAKeyringAndMovesOnlyTheKeyFile) {
  chip_->state().present = false;
  keyringRegistered_ = false;
  ASSERT_TRUE(OpenKek(platform_, root_));
  const Bytes file = kekFile();
  keyringRegistered_ = true;
  keyringHasDefault_ = false;
  Status refused = ToKeyring(platform_, root_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrKeyringWaitKey())) << refused.error().Message();
  keyringHasDefault_ = true;
  keyring_->locked = true;
  refused = ToKeyring(platform_, root_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrKeyringWaitKey())) << refused.error().Message();
  EXPECT_EQ(kekFile(), file);
  EXPECT_TRUE(fs::exists(root_ / "kek.key"));
  EXPECT_FALSE(fs::exists(root_ / "kek.from"));

  // In the keyring or in the chip already: nothing to do.
  keyring_->locked = false;
  ASSERT_TRUE(ToKeyring(platform_, root_));
  const Bytes in_keyring = kekFile();
  ASSERT_TRUE(ToKeyring(platform_, root_));
  EXPECT_EQ(kekFile(), in_keyring);
  chip_->state().present = true;
  ASSERT_TRUE(ToChip(platform_, root_));
  const Bytes in_chip = kekFile();
  ASSERT_TRUE(ToKeyring(platform_, root_));
  EXPECT_EQ(kekFile(), in_chip);
}

// A move cut short at each of its steps, as by a crash, then the program
// started again: the KEK opens with its value, a record already written
// has no old protector beside it once opened, and a record not yet written
// still opens under the old one and moves on the next try.
TEST_F(KekTest, AMoveCutShortAtAnyStepOpensAndFinishes) {
  // The step a crash came before (or, for the last, the folder flush that
  // failed once "kek.bin" was renamed into place), whether the new record
  // was written and whether the old protector was gone by then.
  struct Step {
    const char* name;
    bool written, forgotten;
    bool recordFlushFails = false;
  };
  const Step steps[] = {
      {"seal", false, false},   {"mark", false, false},  {"record", false, false},
      {"forget", true, false},  {"unmark", true, true},  {"the record's folder flush", true, false, true}};
  const Error crash = Error::New("crash");
  for (const Move& c : kMoves) {
    for (const auto& [step, written, forgotten, recordFlushFails] : steps) {
      SCOPED_TRACE(std::string(c.name) + ", before " + step);
      const Bytes probe = firstStartFor(c);

      KekPlatform crashing = platformFor(root_);
      crashing.moveCheck = [&, at = std::string(step)](std::string_view s) {
        return s == at ? Status(Fail(crash)) : Status{};
      };
      // The folder flush fails from the rename of "kek.bin" on.
      auto renamedKek = std::make_shared<bool>(false);
      if (recordFlushFails) {
        crashing.write.rename = [renamedKek](const fs::path& from, const fs::path& to) {
          *renamedKek = *renamedKek || to.filename() == "kek.bin";
          return AtomicWriteOptions::RenameFile(from, to);
        };
        crashing.write.flush_folder = [renamedKek](const fs::path& folder) -> Status {
          if (*renamedKek) return Fail(Error::New("flush folder: EIO"));
          return FlushFolder(folder);
        };
      }
      Status cut = c.move(crashing, root_);
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error().Is(ErrWrittenNotFlushed()), recordFlushFails) << cut.error().Message();
      auto oldHeld = [&] {
        return c.from == kKindKeyFile ? fs::exists(root_ / "kek.key") : keyring_->holds();
      };
      EXPECT_EQ(KekKind(root_), written ? c.to : c.from);
      EXPECT_EQ(oldHeld(), !forgotten);
      if (recordFlushFails) {
        // Opened while the folder still cannot be flushed, the KEK opens and
        // the old protector stays: the record may not outlast a power cut.
        Result<OpenedKek> unflushed = OpenKek(crashing, root_);
        ASSERT_TRUE(unflushed) << unflushed.error().Message();
        EXPECT_TRUE(opensProbe(*unflushed->vault, probe));
        EXPECT_TRUE(oldHeld());
        EXPECT_EQ(MovedFrom(root_), c.from);
      }

      Result<OpenedKek> again = OpenKek(platformFor(root_), root_);
      ASSERT_TRUE(again) << again.error().Message();
      EXPECT_TRUE(opensProbe(*again->vault, probe));
      EXPECT_EQ(again->kind, written ? c.to : c.from);
      if (written) {
        EXPECT_FALSE(oldHeld());
        EXPECT_FALSE(fs::exists(root_ / "kek.from"));
      }
      ASSERT_TRUE(c.move(platformFor(root_), root_));
      EXPECT_EQ(KekKind(root_), c.to);
      EXPECT_FALSE(oldHeld());
      EXPECT_FALSE(fs::exists(root_ / "kek.from"));
      Result<OpenedKek> done = OpenKek(platformFor(root_), root_);
      ASSERT_TRUE(done);
      EXPECT_TRUE(opensProbe(*done->vault, probe));
    }
  }
}

// Earlier versions left the key file beside a record moved into the chip.
TEST_F(KekTest, AKeyFileBesideAnotherKindIsRemovedWhenTheKekOpens) {
  chip_->state().present = false;
  keyringRegistered_ = false;
  ASSERT_TRUE(OpenKek(platform_, root_));
  const Bytes key = **ReadKeyFile(root_ / "kek.key");
  chip_->state().present = true;
  ASSERT_TRUE(ToChip(platform_, root_));
  ASSERT_TRUE(WriteFileAtomic(root_ / "kek.key", key));
  ASSERT_TRUE(OpenKek(platform_, root_));
  EXPECT_FALSE(fs::exists(root_ / "kek.key"));
}

TEST_F(KekTest, AKekOfTheWrongSizeIsKekGone) {
  chip_->state().present = false;
  auto chipRecord = [&](const Secret& kek) {
    std::unique_ptr<Chip> chip = *chip_->Open();
    EXPECT_TRUE(chip->Create("Zelvo-x-kek-1", nullptr));
    Bytes sealed = *chip->Encrypt("Zelvo-x-kek-1", kek);
    return Concat(ToBytes("ZLK1"), Bytes{kKindChip, 13}, ToBytes("Zelvo-x-kek-1"), sealed);
  };
  auto keyringRecord = [&](const Secret& kek) {
    return Concat(ToBytes("ZLK1"), Bytes{kKindKeyring}, *keyring_->Protect(kek));
  };
  for (size_t size : {31, 33, 64}) {
    SCOPED_TRACE(size);
    Secret kek(size);
    crypto::Rand(kek.span());
    chip_->state().present = true;
    for (const Bytes& record : {chipRecord(kek), keyringRecord(kek)}) {
      writeKekFile(record);
      Result<OpenedKek> opened = OpenKek(platform_, root_);
      ASSERT_FALSE(opened);
      EXPECT_TRUE(opened.error().Is(ErrKekGone())) << opened.error().Message();
      EXPECT_EQ(kekFile(), record);
    }
    chip_->state().present = false;
  }
  // A protector key file of the wrong size opens nothing either.
  fs::remove(root_ / "kek.bin");
  keyringRegistered_ = false;
  ASSERT_TRUE(OpenKek(platform_, root_));
  for (size_t size : {0, 31, 33}) {
    SCOPED_TRACE(size);
    Bytes key = **ReadKeyFile(root_ / "kek.key");
    key.resize(size, 7);
    ASSERT_TRUE(WriteFileAtomic(root_ / "kek.key", key));
    Result<OpenedKek> opened = OpenKek(platform_, root_);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().Is(ErrKekGone())) << opened.error().Message();
  }
}

TEST_F(KekTest, WriteFailureDeletesTheNewChipKey) {
  platform_.write.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::io_error); };
  platform_.write.rename_attempts = 1;
  Result<OpenedKek> first = OpenKek(platform_, root_);
  ASSERT_FALSE(first);
  EXPECT_TRUE(chip_->state().keys.empty());
  EXPECT_FALSE(fs::exists(root_ / "kek.bin"));

  // The same for a move into the chip.
  KekPlatform working = platformFor(root_);
  chip_->state().present = false;
  ASSERT_TRUE(OpenKek(working, root_));
  Bytes file = kekFile();
  chip_->state().present = true;
  ASSERT_FALSE(ToChip(platform_, root_));
  EXPECT_TRUE(chip_->state().keys.empty());
  EXPECT_EQ(kekFile(), file);
}

// A folder flush that fails once the new record is renamed into place
// leaves the record naming the new chip key: the key stays, and the KEK
// opens at the next start.
TEST_F(KekTest, AFailedFolderFlushAfterTheFirstRecordKeepsItsChipKey) {
  KekPlatform failing = platformFor(root_);
  failing.write.flush_folder = [](const fs::path&) -> Status { return Fail(Error::New("flush folder: EIO")); };
  Result<OpenedKek> first = OpenKek(failing, root_);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(ErrWrittenNotFlushed())) << first.error().Message();
  EXPECT_EQ(KekKind(root_), kKindChip);
  EXPECT_EQ(chip_->state().keys.size(), 1u);

  Result<OpenedKek> again = OpenKek(platform_, root_);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->inChip);
  EXPECT_EQ(chip_->state().keys.size(), 1u);
}

// An old keyring item the move could not delete: the move is done, the
// failure is logged without the key, and the item goes at the next try.
TEST_F(KekTest, AnOldProtectorThatCannotGoIsLoggedAndRemovedLater) {
  const Bytes probe = firstStartFor(kMoves[1]);
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  keyring_->forgetFails = 2;
  Status moved = ToChip(platform_, root_);
  SetLogSink(LogToStderr);
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(KekKind(root_), kKindChip);
  EXPECT_TRUE(keyring_->holds());
  EXPECT_EQ(MovedFrom(root_), kKindKeyring);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the service refused"), std::string::npos) << lines[0];

  FinishMove(platform_, root_);  // refused once more: kept, marked
  EXPECT_TRUE(keyring_->holds());
  EXPECT_EQ(MovedFrom(root_), kKindKeyring);
  FinishMove(platform_, root_);
  EXPECT_FALSE(keyring_->holds());
  EXPECT_FALSE(MovedFrom(root_));
  Result<OpenedKek> opened = OpenKek(platform_, root_);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opensProbe(*opened->vault, probe));
}

// Opening, moving and wiping the key of one root run one at a time: each
// holds the root lock that every copy of the platform shares.
TEST_F(KekTest, OpenMovesAndWipeHoldTheRootLock) {
  firstStartFor(kMoves[0]);
  KekPlatform p = platformFor(root_);
  p.rootLock = platform_.rootLock;
  int seen = 0;
  auto heldNow = [&] {
    ++seen;
    // Taken by this thread already when the operation holds it.
    bool free = p.rootLock->try_lock();
    if (free) p.rootLock->unlock();
    return !free;
  };
  p.moveCheck = [&](std::string_view) {
    EXPECT_TRUE(heldNow());
    return Status{};
  };
  ASSERT_TRUE(ToKeyring(p, root_));
  ASSERT_TRUE(ToChip(p, root_));
  EXPECT_EQ(seen, 10);

  seen = 0;
  // Opening a record in the chip flushes the folder before it looks for
  // leftovers.
  p.write.flush_folder = [&](const fs::path& folder) {
    EXPECT_TRUE(heldNow());
    return FlushFolder(folder);
  };
  ASSERT_TRUE(OpenKek(p, root_));
  EXPECT_EQ(seen, 1);
  WipeSetup wipe{p};
  wipe.openFolder = [](const fs::path&) -> Result<std::unique_ptr<RecordFolder>> {
    return Fail(Error::New("no folder here"));
  };
  wipe.stepCheck = [&](std::string_view) {
    EXPECT_TRUE(heldNow());
    return Status{};
  };
  (void)wipeAll(wipe, root_);
  EXPECT_GE(seen, 7);
}

TEST_F(KekTest, TwoRootsHaveTwoTagsAndWipeAllTakesOnlyItsOwn) {
  fs::path other = root_ / "other";
  fs::create_directories(other);
  KekPlatform other_platform = platformFor(other);
  ASSERT_TRUE(OpenKek(platform_, root_));
  ASSERT_TRUE(OpenKek(other_platform, other));
  ASSERT_NE(Tag(root_), Tag(other));
  ASSERT_EQ(chip_->state().keys.size(), 2u);
  ASSERT_TRUE(WipeAll(platform_, root_));
  ASSERT_EQ(chip_->state().keys.size(), 1u);
  EXPECT_TRUE(chip_->state().keys.begin()->first.starts_with(KeyPrefix(other)));
  EXPECT_TRUE(OpenKek(other_platform, other));
  // Nothing left of this root: a second wipe succeeds too, and so does one
  // without a chip.
  EXPECT_TRUE(WipeAll(platform_, root_));
  chip_->state().present = false;
  EXPECT_TRUE(WipeAll(platform_, root_));
}

TEST_F(KekTest, WipeAllReportsAKeyItCouldNotDelete) {
  ASSERT_TRUE(OpenKek(platform_, root_));
  ASSERT_EQ(chip_->state().keys.size(), 1u);
  chip_->state().deleteFails = 1;
  Status wiped = WipeAll(platform_, root_);
  ASSERT_FALSE(wiped);
  EXPECT_EQ(chip_->state().keys.size(), 1u);
  // Tried again, it goes.
  EXPECT_TRUE(WipeAll(platform_, root_));
  EXPECT_TRUE(chip_->state().keys.empty());
}

TEST_F(KekTest, WipeAllWithChipDownSaysSo) {
  chip_->state().down = true;
  Status wiped = WipeAll(platform_, root_);
  ASSERT_FALSE(wiped);
  EXPECT_EQ(i18n::Code(wiped.error())->k, "win.err.chipWipe");
}

TEST_F(KekTest, ChipNow) {
  EXPECT_TRUE(ChipNow(platform_));
  chip_->state().down = true;
  EXPECT_FALSE(ChipNow(platform_));
  chip_->state().down = false;
  chip_->state().present = false;
  EXPECT_FALSE(ChipNow(platform_));
}

TEST(Tag, CleanedAbsolutePathWithoutCaseFolding) {
  EXPECT_EQ(Tag("/x/Zelvo").size(), 12u);
  EXPECT_EQ(Tag("/x/Zelvo").find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Tag("/x/Zelvo"), Tag("/x/Zelvo/"));
  EXPECT_EQ(Tag("/x/Zelvo"), Tag("/x/y/../Zelvo"));
  EXPECT_EQ(Tag("/x/Zelvo"), Tag("/x/./Zelvo"));
  EXPECT_NE(Tag("/x/Zelvo"), Tag("/x/zelvo"));
  EXPECT_EQ(Tag("rel"), Tag(fs::current_path() / "rel"));
  EXPECT_EQ(KeyPrefix("/x/Zelvo"), "Zelvo-" + Tag("/x/Zelvo") + "-");
}

TEST(KekVault, WrapUnwrapAndEveryAlteredByte) {
  Secret kek(32);
  for (size_t i = 0; i < 32; ++i) kek[i] = static_cast<uint8_t>(i);
  KekVault vault(kek);
  Bytes key = ToBytes("a store key of exactly 32 bytes!");
  Result<Bytes> wrapped = vault.Wrap(key);
  ASSERT_TRUE(wrapped);
  ASSERT_EQ(wrapped->size(), key.size() + 28);
  Result<Secret> back = vault.Unwrap(*wrapped);
  ASSERT_TRUE(back);
  EXPECT_EQ(ToBytes(back->view()), key);
  for (size_t i = 0; i < wrapped->size(); ++i) {
    Bytes changed = *wrapped;
    changed[i] ^= 0x01;
    Result<Secret> bad = vault.Unwrap(changed);
    ASSERT_FALSE(bad) << i;
    EXPECT_TRUE(bad.error().Is(core::ErrVault())) << i;
  }
  for (size_t n : {0, 1, 12, 27}) {
    Result<Secret> bad = vault.Unwrap(Bytes(n, 0));
    ASSERT_FALSE(bad) << n;
    EXPECT_TRUE(bad.error().Is(core::ErrVault())) << n;
  }
  // A short key cannot wrap at all: a clear error, never a wrap nobody opens.
  EXPECT_FALSE(KekVault(Secret(16)).Wrap(key));
  EXPECT_FALSE(KekVault(Secret(16)).Unwrap(*wrapped));
}

}  // namespace
}  // namespace zelvo::desktop::keys
