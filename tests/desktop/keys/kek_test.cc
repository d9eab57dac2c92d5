#include "desktop/keys/kek.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "core/errors.h"
#include "desktop/keys/fake_chip.h"
#include "desktop/keys/fake_protector.h"
#include "desktop/keys/file_protector.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/shred.h"
#include "engine/errors.h"

namespace zelvo::desktop::keys {
namespace {

namespace fs = std::filesystem;
using testing::FakeChipHost;
using testing::MemProtector;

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
    p.pause = [this](std::chrono::milliseconds d) { waited_ += d; };
    return p;
  }

  Bytes kekFile() { return **ReadKeyFile(root_ / "kek.bin"); }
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
