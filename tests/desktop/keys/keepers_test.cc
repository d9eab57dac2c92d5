/*
 * Tests the keepers that seal a secret under a PIN: one by Argon2id alone, one by a key in the
 * chip, and a lazy one that forwards to whichever kind has been set. Most tests seal a random
 * secret, then open the record again after changing the PIN, the bytes or the state of the fake
 * chip. The main concern is which error comes back, because a wrong PIN, an unreachable chip, a
 * locked-out chip and a lost key must stay distinguishable. Records carry a four-byte magic that
 * tells the kinds apart.
 */
#include <gtest/gtest.h>

#include "crypto/random.h"
#include "desktop/keys/argon2_keeper.h"
#include "desktop/keys/fake_chip.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/lazy_keeper.h"
#include "desktop/keys/tpm_keeper.h"
#include "engine/errors.h"

namespace zelvo::desktop::keys {
namespace {

using testing::FakeChipHost;

Secret layerSecret() {
  Secret s(32);
  crypto::Rand(s.span());
  return s;
}

// Small costs: the format and the checks are what these tests are about.
Argon2Keeper cheap() { return Argon2Keeper(1, 64, 1); }

TEST(Argon2Keeper, RoundTripWrongPinAndRecordLayout) {
  Argon2Keeper keeper = cheap();
  Secret secret = layerSecret();
  Result<Bytes> record = keeper.SealPIN(secret, "1234567890");
  ASSERT_TRUE(record);
  // 41 bytes precede the sealed part, which is the 32-byte secret plus 16 bytes of overhead. The
  // checks below read the header: magic at 0, passes at 4 and memory in KiB at 8, both big-endian,
  // and lanes in the single byte at 12.
  ASSERT_EQ(record->size(), 41 + 48u);
  EXPECT_EQ(AsString(ByteView(*record).first(4)), "ZLA1");
  EXPECT_EQ(ReadBigEndian<uint32_t>(ByteView(*record).subspan(4)), 1u);
  EXPECT_EQ(ReadBigEndian<uint32_t>(ByteView(*record).subspan(8)), 64u);
  EXPECT_EQ((*record)[12], 1);
  EXPECT_TRUE(keeper.Current(*record));
  Result<Secret> opened = keeper.OpenPIN(*record, "1234567890");
  ASSERT_TRUE(opened);
  EXPECT_EQ(ToBytes(opened->view()), ToBytes(secret.view()));
  // The record's own costs open it, whatever the keeper's are.
  EXPECT_TRUE(Argon2Keeper().OpenPIN(*record, "1234567890"));
  Result<Secret> wrong = keeper.OpenPIN(*record, "1234567891");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(engine::ErrLockPin()));
  // Flips the top bit at offsets 29, 36 and so on to 85, nine places from the end of the header
  // through the sealed part. Damage there looks the same as a wrong PIN.
  for (size_t i = 29; i < record->size(); i += 7) {
    Bytes changed = *record;
    changed[i] ^= 0x80;
    EXPECT_TRUE(keeper.OpenPIN(changed, "1234567890").error().Is(engine::ErrLockPin())) << i;
  }
}

TEST(Argon2Keeper, RefusesBadCostsAndShortRecordsBeforeHashing) {
  Result<Bytes> good = cheap().SealPIN(layerSecret(), "1234567890");
  ASSERT_TRUE(good);
  // Patches a copy, so each case differs from a good record in just the bytes given and the costs
  // it does not name remain 1 pass, 64 KiB and 1 lane.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes r = *good;
    std::copy(bytes.begin(), bytes.end(), r.begin() + at);
    return r;
  };
  // The cases sit right at the limits. Memory must be at least 8 KiB per lane, so 7 fails with one
  // lane and 31 with four. The bytes 0, 0x10, 0, 1 are 1'048'577 KiB, one more than 1 GiB. The
  // case of 17 lanes raises memory to 256 KiB, above the 136 that so many lanes need, so that the
  // lane count alone is at fault. 56 bytes is one short of the smallest record.
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"memory 7 with 1 lane", with(8, {0, 0, 0, 7})},
      {"memory 31 with 4 lanes", with(8, {0, 0, 0, 31, 4})},
      {"memory above 1 GiB", with(8, {0, 0x10, 0, 1})},
      {"passes 0", with(4, {0, 0, 0, 0})},
      {"passes 9", with(4, {0, 0, 0, 9})},
      {"lanes 0", with(12, {0})},
      {"lanes 17", with(8, {0, 0, 1, 0, 17})},
      {"56 bytes", Bytes(good->begin(), good->begin() + 56)},
      {"12 bytes", Bytes(good->begin(), good->begin() + 12)},
      {"other magic", with(0, {'Z', 'L', 'T', '1'})},
  };
  for (const Case& c : cases) {
    // The counter of key derivations must stand still: a refused record may not cost the time or
    // memory it asks for.
    int64_t before = ArgonKeyRuns();
    Result<Secret> opened = cheap().OpenPIN(c.record, "1234567890");
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(opened.error().Is(engine::ErrLockPin())) << c.name;
    EXPECT_EQ(ArgonKeyRuns(), before) << c.name;
  }
  // The smallest allowed record still hashes: 57 bytes with an empty secret.
  Result<Bytes> empty = cheap().SealPIN(Secret(), "1234567890");
  ASSERT_TRUE(empty);
  // The 41 bytes before the sealed part and its 16 bytes of overhead, with no secret between them.
  EXPECT_EQ(empty->size(), 57u);
  EXPECT_TRUE(cheap().OpenPIN(*empty, "1234567890"));
}

TEST(Argon2Keeper, DesktopCostsAndAnswers) {
  Argon2Keeper keeper;
  Secret secret = layerSecret();
  Result<Bytes> record = keeper.SealPIN(secret, "0123456789");
  ASSERT_TRUE(record);
  EXPECT_EQ(ReadBigEndian<uint32_t>(ByteView(*record).subspan(4)), 3u);
  // In KiB, so 256 MiB. These are the costs of a keeper built without arguments, and this test
  // pays them in full twice.
  EXPECT_EQ(ReadBigEndian<uint32_t>(ByteView(*record).subspan(8)), 262'144u);
  EXPECT_EQ((*record)[12], 4);
  Result<Secret> opened = keeper.OpenPIN(*record, "0123456789");
  ASSERT_TRUE(opened);
  EXPECT_EQ(ToBytes(opened->view()), ToBytes(secret.view()));
  EXPECT_EQ(keeper.MinPIN(), 10);
  EXPECT_FALSE(keeper.Chip());
  EXPECT_FALSE(keeper.CanBio());
  EXPECT_TRUE(keeper.SealBio(secret).error().Is(ErrNoBio()));
  EXPECT_TRUE(keeper.OpenBio(*record).error().Is(ErrNoBio()));
}

class TpmKeeperTest : public ::testing::Test {
 protected:
  // Declared before keeper_, which is initialised from it. The tests keep this pointer to flip
  // switches behind the keeper's back.
  std::shared_ptr<FakeChipHost> chip_ = std::make_shared<FakeChipHost>();
  TpmKeeper keeper_{chip_, "Zelvo-0123456789ab-pin-"};
};

TEST_F(TpmKeeperTest, SealOpenWrongPinAndLockout) {
  Secret secret = layerSecret();
  Result<Bytes> record = keeper_.SealPIN(secret, "123456");
  ASSERT_TRUE(record);
  EXPECT_EQ(AsString(ByteView(*record).first(4)), "ZLT1");
  size_t n = (*record)[20];
  EXPECT_TRUE(AsString(ByteView(*record).subspan(21, n)).starts_with("Zelvo-0123456789ab-pin-"));
  // The byte at 20 gives the length of the key name, which starts at 21; the 256 bytes after it
  // are one RSA-2048 ciphertext.
  EXPECT_EQ(record->size(), 21 + n + 256);
  EXPECT_TRUE(keeper_.Current(*record));
  Result<Secret> opened = keeper_.OpenPIN(*record, "123456");
  ASSERT_TRUE(opened);
  EXPECT_EQ(ToBytes(opened->view()), ToBytes(secret.view()));

  // Set after the successful open, with the failure counter still at 0. The three wrong tries are
  // each reported as a wrong PIN and bring it to 3; after that the chip refuses before it
  // compares.
  chip_->state().lockoutThreshold = 3;
  for (int i = 0; i < 3; ++i) {
    Result<Secret> wrong = keeper_.OpenPIN(*record, "654321");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().Is(engine::ErrLockPin())) << i;
  }
  Result<Secret> locked = keeper_.OpenPIN(*record, "654321");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(engine::ErrChipWait()));
  // The right PIN gets the same answer, so a lockout must not be taken for a mistyped PIN.
  EXPECT_TRUE(keeper_.OpenPIN(*record, "123456").error().Is(engine::ErrChipWait()));
}

TEST_F(TpmKeeperTest, ChipDownIsNotAWrongPin) {
  Result<Bytes> record = keeper_.SealPIN(layerSecret(), "123456");
  ASSERT_TRUE(record);
  // Switched off only after sealing, since the record could not be made without a working chip.
  chip_->state().down = true;
  Result<Secret> opened = keeper_.OpenPIN(*record, "123456");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(engine::ErrChipDown()));
  EXPECT_FALSE(opened.error().Is(engine::ErrLockPin()));
  EXPECT_FALSE(keeper_.SealPIN(layerSecret(), "123456"));
}

// A chip that is there but does not open, for a reason the error table
// does not know (the device busy, a broken driver).
class UnopenableChip final : public ChipHost {
 public:
  bool Present() override { return true; }
  Result<std::unique_ptr<Chip>> Open() override { return Fail(Error::New("device busy")); }
};

TEST_F(TpmKeeperTest, AChipThatFailsToOpenIsDownNotAWrongPin) {
  Result<Bytes> record = keeper_.SealPIN(layerSecret(), "123456");
  ASSERT_TRUE(record);
  // Uses the same prefix as the keeper that made the record, so the chip's failure to open is the
  // one difference.
  TpmKeeper unopenable(std::make_shared<UnopenableChip>(), "Zelvo-0123456789ab-pin-");
  // Right and wrong PIN must give the same answer, because without the chip neither can be judged.
  for (std::string_view pin : {"123456", "654321"}) {
    Result<Secret> opened = unopenable.OpenPIN(*record, pin);
    ASSERT_FALSE(opened) << pin;
    EXPECT_TRUE(opened.error().Is(engine::ErrChipDown())) << pin << ": " << opened.error().Message();
    EXPECT_FALSE(opened.error().Is(engine::ErrLockPin())) << pin;
  }
}

TEST_F(TpmKeeperTest, MalformedRecordsAreKekGone) {
  Result<Bytes> good = keeper_.SealPIN(layerSecret(), "123456");
  ASSERT_TRUE(good);
  size_t n = (*good)[20];
  Bytes zero_n = *good;
  zero_n[20] = 0;
  // Each record breaks before the chip could decrypt anything: 20 bytes end just short of the name
  // length, n + 21 bytes hold the whole name but no ciphertext, and the others have a foreign
  // magic or an empty name. No PIN could open them, hence a lost key and not a wrong PIN.
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"20 bytes", Bytes(good->begin(), good->begin() + 20)},
      {"other magic", [&] { Bytes r = *good; r[3] = '9'; return r; }()},
      {"name length 0", zero_n},
      {"n + 21 bytes", Bytes(good->begin(), good->begin() + 21 + n)},
      {"ZLH1", [&] { Bytes r = *good; r[2] = 'H'; return r; }()},
  };
  for (const Case& c : cases) {
    Result<Secret> opened = keeper_.OpenPIN(c.record, "123456");
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(opened.error().Is(ErrKekGone())) << c.name;
  }
}

TEST_F(TpmKeeperTest, OpensArgonRecordsButCallsThemNotCurrent) {
  Secret secret = layerSecret();
  Result<Bytes> argon = cheap().SealPIN(secret, "1234567890");
  ASSERT_TRUE(argon);
  Result<Secret> opened = keeper_.OpenPIN(*argon, "1234567890");
  ASSERT_TRUE(opened);
  EXPECT_EQ(ToBytes(opened->view()), ToBytes(secret.view()));
  // The record opens, but Current() tells the caller that it is not of the kind this keeper now
  // writes.
  EXPECT_FALSE(keeper_.Current(*argon));
  EXPECT_TRUE(keeper_.OpenPIN(*argon, "1234567899").error().Is(engine::ErrLockPin()));
}

TEST_F(TpmKeeperTest, DropDeletesTheKeyAndToleratesOneAlreadyGone) {
  Result<Bytes> record = keeper_.SealPIN(layerSecret(), "123456");
  ASSERT_TRUE(record);
  ASSERT_EQ(chip_->state().keys.size(), 1u);
  keeper_.Drop(*record);
  EXPECT_TRUE(chip_->state().keys.empty());
  keeper_.Drop(*record);  // gone already: nothing to do, nothing breaks
  EXPECT_TRUE(keeper_.OpenPIN(*record, "123456").error().Is(ErrKekGone()));
  // A record with the Argon2 magic names no chip key, so dropping it has to be harmless.
  keeper_.Drop(ToBytes("ZLA1 not mine"));
}

TEST_F(TpmKeeperTest, FailedCreationLeavesNoKey) {
  chip_->state().createFails = 1;
  EXPECT_FALSE(keeper_.SealPIN(layerSecret(), "123456"));
  EXPECT_TRUE(chip_->state().keys.empty());
}

TEST(LazyKeeper, NoKeeperThenTheKindSetAndOneSwitch) {
  auto chip = std::make_shared<FakeChipHost>();
  KekPlatform platform;
  platform.chip = chip;
  LazyKeeper lazy(platform, "/x/Zelvo");
  EXPECT_EQ(lazy.MinPIN(), 10);
  EXPECT_FALSE(lazy.Chip());
  // The first value says whether the kind is the chip, the second whether a kind has been set at
  // all. Without the second, "not yet known" and "known to be Argon2" would look alike.
  EXPECT_EQ(lazy.known(), std::make_pair(false, false));
  EXPECT_TRUE(lazy.SealPIN(layerSecret(), "1234567890").error().Is(ErrNoKeeper()));
  EXPECT_TRUE(lazy.OpenPIN(ToBytes("ZLA1"), "1234567890").error().Is(ErrNoKeeper()));
  EXPECT_TRUE(lazy.SealBio(layerSecret()).error().Is(ErrNoBio()));
  EXPECT_TRUE(lazy.OpenBio(ToBytes("ZLH1")).error().Is(ErrNoBio()));
  EXPECT_FALSE(lazy.Current(ToBytes("ZLA1xx")));

  lazy.set(false);
  EXPECT_EQ(lazy.known(), std::make_pair(false, true));
  EXPECT_EQ(lazy.MinPIN(), 10);
  auto argon = lazy.get();
  lazy.set(false);
  // Setting the same kind again must not replace the keeper, so the pointer taken before is
  // compared with the current one.
  EXPECT_EQ(lazy.get(), argon);  // same kind: kept

  lazy.set(true);
  EXPECT_TRUE(lazy.Chip());
  // Drops from 10 to 6 with the switch to the chip; the six-digit PIN below relies on it.
  EXPECT_EQ(lazy.MinPIN(), 6);
  EXPECT_EQ(lazy.known(), std::make_pair(true, true));
  Result<Bytes> record = lazy.SealPIN(layerSecret(), "123456");
  ASSERT_TRUE(record);
  // The prefix is derived from the path given to the constructor, with "pin-" added for this use.
  EXPECT_TRUE(AsString(ByteView(*record).subspan(21, (*record)[20])).starts_with(KeyPrefix("/x/Zelvo") + "pin-"));
  EXPECT_TRUE(lazy.Current(*record));
}

// PINs, Argon2id keys, chip authorisations and opened secrets all live in
// secret buffers that are gone once the calls return.
TEST(Keepers, LeaveNoSecretBehind) {
  auto chip = std::make_shared<FakeChipHost>();
  // Counted before the block opens. The keeper, the secrets and the results inside die at its
  // closing brace, so any surplus afterwards is a buffer that leaked.
  long live = LiveSecrets();
  {
    Secret secret = layerSecret();
    Result<Bytes> argon = cheap().SealPIN(secret, "1234567890");
    ASSERT_TRUE(argon);
    ASSERT_TRUE(cheap().OpenPIN(*argon, "1234567890"));
    // The failing opens are part of the test, since an early return on an error must release its
    // buffers too.
    ASSERT_FALSE(cheap().OpenPIN(*argon, "1234567899"));
    TpmKeeper keeper(chip, "Zelvo-0123456789ab-pin-");
    Result<Bytes> sealed = keeper.SealPIN(secret, "123456");
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(keeper.OpenPIN(*sealed, "123456"));
    ASSERT_FALSE(keeper.OpenPIN(*sealed, "654321"));
  }
  // The fake chip still holds the sealed key here, but it stores the authorisation as plain Bytes,
  // which this count does not include.
  EXPECT_EQ(LiveSecrets(), live);
}

}  // namespace
}  // namespace zelvo::desktop::keys
