// The lock record kept in step with a real engine's lock settings through
// the fake keeper, with and without a key chip, on a record folder in a
// scratch data root.
#include "webhost/key_sync.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/lock/lock.h"
#include "store/support/vaults.h"
#include "webhost/errors.h"
#include "webhost/open_with.h"
#include "webhost/support/fake_keeper.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/support/secret_count.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

using store::testkit::MemVault;
using store::testkit::ScratchDir;
using testkit::FakeKeeper;
using testkit::kRelay;

constexpr std::string_view kPin = "123456";
constexpr std::string_view kPin2 = "654321";

// Each test runs twice, and the bool parameter goes straight to FakeKeeper. Tests drive eng_ first
// and then call Sync, which brings the record, the seals, the layer's secret and the folder into
// line. hold_ shares its pointers with the fixture, so a change made through it shows in layer_,
// disk_ and keeper_ too.
class KeySyncTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The two costs are set outside the fixture object, so they would outlast the test; TearDown
    // sets them again for that reason. Small costs keep the many PIN hashes in these tests quick.
    engine::SetMainPinCost({1, 8, 1});
    engine::SetDuressCost({1, 8, 1});
    keeper_ = std::make_shared<FakeKeeper>(GetParam());
    // The wrapper sits between the disk and the real folder, which lets a test make folder writes
    // fail while lock.bin, reached through box_, can still be written.
    idb_ = std::make_shared<testkit::FailingIdb>(OpenFileIdb(root_.path()).value());
    disk_ = LoadWebDisk(idb_, nullptr).value();
    box_ = FileBox::Make(root_ / "lock.bin").value();
    LockRec rec = recFor(*box_, *base_).value();
    layer_ = std::make_shared<LayerVault>(*base_);
    // The layer needs the secret before openWith, which otherwise answers ErrLocked, as the last
    // test shows.
    layer_->set(rec.S);
    first_secret_ = rec.S;
    Result<std::unique_ptr<engine::Engine>> eng = openWith(disk_, *base_, *layer_, kRelay, clock_);
    ASSERT_TRUE(eng) << eng.error().Message();
    eng_ = std::move(*eng);
    ASSERT_TRUE(eng_->SetName("Ann"));
    // Moving rec must come last, after its S has been copied into the layer and into
    // first_secret_.
    hold_.rec = std::make_shared<const LockRec>(std::move(rec));
    hold_.rbox = box_;
    hold_.rkv = base_;
    hold_.lv = layer_;
    hold_.rd = disk_;
    // A plain pointer, while eng_ keeps ownership. syncLock does its work only when this matches
    // the engine it is given, so it must be cleared or replaced whenever eng_ goes away.
    hold_.eng = eng_.get();
    hold_.keeper = keeper_;
  }
  void TearDown() override {
    eng_.reset();
    engine::SetDuressCost({});
    engine::SetMainPinCost({});
  }

  Status Sync(std::string_view pin, bool proved) { return syncLock(hold_, *eng_, pin, proved); }
  // Reads from the box on each call, so a test sees what was really saved and not the copy in
  // hold_. The outer value() is for a failed read, the inner one for a box with no record.
  LockRec Saved() { return loadRec(*box_, *base_).value().value(); }
  std::string SavedJson() { return json::Encode(Saved()); }
  std::shared_ptr<const LockRec> Current() {
    std::lock_guard lock(hold_.mu);
    return hold_.rec;
  }
  // Every seal the keeper still keeps is one the saved record uses.
  void ExpectNoOrphanSeal() {
    LockRec saved = Saved();
    std::set<Bytes> used;
    // An empty ST or SB means there is no such seal, so it is not counted. A plain record gives an
    // empty set, a PIN alone one entry, a PIN with biometrics two.
    for (const Bytes* seal : {&saved.ST, &saved.SB}) {
      if (!seal->empty()) used.insert(*seal);
    }
    // Equality works both ways: a seal left behind in the keeper fails, and so does a saved seal
    // the keeper has already dropped.
    EXPECT_EQ(keeper_->Live(), used);
    EXPECT_TRUE(sameRec(saved, *Current()));
  }
  // The folder holds every record under this secret's names and key.
  void ExpectFolderUnder(const Secret& secret) {
    // A second disk is loaded from the same folder, so the checks rest on what was written and not
    // on what disk_ has in memory. Comparing the counts at the end catches a record lost during a
    // re-key.
    auto disk = LoadWebDisk(OpenFileIdb(root_.path()).value(), nullptr).value();
    ASSERT_TRUE(disk->Names(nameKeyOf(secret)));
    EXPECT_EQ(disk->Held(), 0u);
    EXPECT_TRUE(keyUnder(*disk, *base_, secret));
    EXPECT_EQ(disk->All().size(), disk_->All().size());
  }
  // The layer secret the saved PIN seal opens to.
  Secret Unsealed(std::string_view pin) { return keeper_->OpenPIN(Saved().ST, pin).value(); }

  // Declared first, so it is built before and destroyed after all the other members, those that
  // hold secrets included.
  testkit::SecretCount count_;
  ScratchDir root_;
  SystemClock clock_;
  std::shared_ptr<MemVault> base_ = std::make_shared<MemVault>();
  std::shared_ptr<FakeKeeper> keeper_;
  std::shared_ptr<testkit::FailingIdb> idb_;
  std::shared_ptr<WebDisk> disk_;
  std::shared_ptr<FileBox> box_;
  std::shared_ptr<LayerVault> layer_;
  Secret first_secret_;
  RecHold hold_;
  std::unique_ptr<engine::Engine> eng_;
};

// The steps build on each other: first_secret_, second, third and fourth are the successive layer
// secrets, and each stage starts from the record the one before it saved.
TEST_P(KeySyncTest, RecordFollowsTheLockThroughItsLife) {
  // A PIN without the lock: plain, and the settings kept without the hash.
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(Sync(kPin, true));
  EXPECT_EQ(Saved().S.size(), 32u);
  EXPECT_EQ(Saved().Name, "Ann");
  ASSERT_TRUE(Saved().Lock.has_value());
  EXPECT_TRUE(Saved().Lock->Hash.empty());
  ExpectNoOrphanSeal();

  // Lock on with the proved PIN: sealed under a new secret, folder re-keyed.
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 0));
  ASSERT_TRUE(Sync(kPin, true));
  std::string text = SavedJson();
  EXPECT_NE(text.find("\"st\""), std::string::npos);
  EXPECT_NE(text.find("\"for\""), std::string::npos);
  EXPECT_NE(text.find("\"lock\":{"), std::string::npos);
  EXPECT_EQ(text.find("\"hash\""), std::string::npos);
  // A sealed record must not carry the secret in the clear, and a re-key that ran to its end
  // leaves no Prev behind under "pv".
  EXPECT_EQ(text.find("\"s\""), std::string::npos);
  EXPECT_EQ(text.find("\"pv\""), std::string::npos);
  // The first four bytes of the seal tell which kind of keeper made it.
  EXPECT_EQ(AsString(ByteView(Saved().ST).first(4)), GetParam() ? "ZLT1" : "ZLA1");
  // For is derived from the engine's current PIN hash, which ties the seal to that hash. A fresh
  // hash, even of the same PIN, therefore no longer matches.
  EXPECT_EQ(Saved().For, forKey(eng_->LockCopy()->Hash));
  EXPECT_EQ(Saved().For.size(), 16u);
  Secret second = Unsealed(kPin);
  EXPECT_FALSE(ConstantTimeEqual(second, first_secret_));
  EXPECT_TRUE(ConstantTimeEqual(layer_->secret(), second));
  ExpectFolderUnder(second);
  ExpectNoOrphanSeal();

  // Nothing changed: nothing written, the seal stays.
  Bytes st = Saved().ST;
  ASSERT_TRUE(Sync("", false));
  EXPECT_EQ(Saved().ST, st);

  // The same PIN set again hashes afresh: the secret is renewed.
  ASSERT_TRUE(eng_->SetPIN(kPin, kPin));
  ASSERT_TRUE(Sync(kPin, true));
  Secret third = Unsealed(kPin);
  EXPECT_FALSE(ConstantTimeEqual(third, second));
  ExpectFolderUnder(third);
  ExpectNoOrphanSeal();

  // A new PIN.
  ASSERT_TRUE(eng_->SetPIN(kPin, kPin2));
  ASSERT_TRUE(Sync(kPin2, true));
  Secret fourth = Unsealed(kPin2);
  ExpectFolderUnder(fourth);
  ExpectNoOrphanSeal();

  // PIN cleared: plain again with the layer's secret, every seal dropped.
  ASSERT_TRUE(eng_->ClearPIN(kPin2));
  ASSERT_TRUE(Sync("", false));
  // Clearing the PIN does not renew the secret: the one already in use moves back into S, so the
  // folder can stay under it.
  EXPECT_TRUE(ConstantTimeEqual(Saved().S, fourth));
  EXPECT_TRUE(Saved().ST.empty());
  EXPECT_FALSE(Saved().Lock.has_value());
  EXPECT_TRUE(keeper_->Live().empty());
  ExpectNoOrphanSeal();
}

TEST_P(KeySyncTest, NothingMovesWithoutTheSessionsOwnEngineOrAKeeper) {
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 0));
  const LockRec before = Saved();
  struct Case {
    const char* what;
    std::function<void(RecHold&)> change;
  };
  const Case cases[] = {
      {"another engine", [](RecHold& h) { h.eng = nullptr; }},
      {"no keeper", [](RecHold& h) { h.keeper = nullptr; }},
      {"secret forgotten", [](RecHold& h) { h.lv->forget(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built field by field for each case, so that hold_ itself keeps its values.
    RecHold hold;
    hold.rec = hold_.rec;
    hold.rbox = hold_.rbox;
    hold.rkv = hold_.rkv;
    // A layer of its own, because one case forgets the secret; doing that on layer_ would take it
    // from the running engine and from the cases after it.
    hold.lv = std::make_shared<LayerVault>(*base_);
    hold.lv->set(layer_->secret());
    hold.rd = hold_.rd;
    hold.eng = hold_.eng;
    hold.keeper = hold_.keeper;
    c.change(hold);
    // The PIN is proved and the lock is on, which would normally seal. Only the case's one change
    // holds it back, and that counts as success, not as an error.
    EXPECT_TRUE(syncLock(hold, *eng_, kPin, true));
    EXPECT_TRUE(sameRec(Saved(), before));
    EXPECT_TRUE(keeper_->Live().empty());
  }
}

TEST_P(KeySyncTest, LockOnOverAPlainRecordWaitsForAProvedPin) {
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 0));
  ASSERT_TRUE(Sync("", false));
  EXPECT_TRUE(ConstantTimeEqual(Saved().S, first_secret_));
  // The settings are saved even though sealing has to wait, so On is true beside a secret that is
  // still plain.
  EXPECT_TRUE(Saved().Lock->On);
  EXPECT_TRUE(keeper_->Live().empty());
  ASSERT_TRUE(Sync(kPin, true));
  EXPECT_TRUE(Saved().S.empty());
  ExpectFolderUnder(Unsealed(kPin));
  ExpectNoOrphanSeal();
}

TEST_P(KeySyncTest, BiometricSealFollowsItsSetting) {
  keeper_->can_bio = true;
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(eng_->SetLock(kPin, true, true, 0));
  ASSERT_TRUE(Sync(kPin, true));
  EXPECT_FALSE(Saved().SB.empty());
  EXPECT_TRUE(bioOK(Saved()));
  EXPECT_TRUE(ConstantTimeEqual(keeper_->OpenBio(Saved().SB).value(), Unsealed(kPin)));
  ExpectNoOrphanSeal();

  // Switched off without a proved PIN: the biometric seal goes at once.
  Bytes st = Saved().ST;
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 0));
  ASSERT_TRUE(Sync("", false));
  EXPECT_TRUE(Saved().SB.empty());
  EXPECT_EQ(Saved().ST, st);
  ExpectNoOrphanSeal();

  // On again while the biometric seal fails: sealed without it, and not
  // tried again at the next proved PIN.
  keeper_->fail_seal_bio = true;
  ASSERT_TRUE(eng_->SetLock(kPin, true, true, 0));
  ASSERT_TRUE(Sync(kPin, true));
  EXPECT_TRUE(Saved().SB.empty());
  // The flag remembers the failure, which is why the next sync leaves ST alone although the keeper
  // works again.
  EXPECT_TRUE(hold_.bioFailed);
  st = Saved().ST;
  keeper_->fail_seal_bio = false;
  ASSERT_TRUE(Sync(kPin, true));
  EXPECT_EQ(Saved().ST, st);
  ExpectNoOrphanSeal();

  // A duress PIN forbids it: the next proved PIN re-seals without it.
  hold_.bioFailed = false;
  ASSERT_TRUE(Sync(kPin, true));
  EXPECT_FALSE(Saved().SB.empty());
  ASSERT_TRUE(eng_->SetDuress(kPin, "1111111111"));
  ASSERT_TRUE(Sync(kPin, true));
  EXPECT_TRUE(Saved().SB.empty());
  EXPECT_FALSE(Saved().Lock->DHash.empty());
  ExpectNoOrphanSeal();
}

TEST_P(KeySyncTest, FailedSealKeepsTheOldRecordAndKey) {
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 0));
  ASSERT_TRUE(Sync(kPin, true));
  const LockRec before = Saved();
  const Secret secret = layer_->secret();

  keeper_->fail_seal_pin = true;
  ASSERT_TRUE(eng_->SetPIN(kPin, kPin2));
  // The engine already has kPin2 here, while the record, the layer and the folder all stay with
  // the secret sealed under kPin.
  Status s = Sync(kPin2, true);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(FakeKeeper::ErrSealFailed()));
  EXPECT_TRUE(sameRec(Saved(), before));
  EXPECT_TRUE(ConstantTimeEqual(layer_->secret(), secret));
  ExpectFolderUnder(secret);
  ExpectNoOrphanSeal();
}

TEST_P(KeySyncTest, FailedSealDropsTheBiometricSealThatMustGo) {
  keeper_->can_bio = true;
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(eng_->SetLock(kPin, true, true, 0));
  ASSERT_TRUE(Sync(kPin, true));
  ASSERT_FALSE(Saved().SB.empty());
  const Bytes st = Saved().ST;
  keeper_->fail_seal_pin = true;
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 60));
  // An error does not mean an untouched record: ST stays, but SB is dropped and After goes from 0
  // to 60.
  EXPECT_FALSE(Sync(kPin, true));
  EXPECT_EQ(Saved().ST, st);
  EXPECT_TRUE(Saved().SB.empty());
  EXPECT_EQ(Saved().Lock->After, 60);
  ExpectNoOrphanSeal();
}

TEST_P(KeySyncTest, ChangesDuringSealingAreRefused) {
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 0));
  struct Case {
    const char* what;
    std::function<void(RecHold&)> change;
  };
  const Case cases[] = {
      {"record", [](RecHold& h) { h.rec = std::make_shared<const LockRec>(*h.rec); }},
      {"engine", [](RecHold& h) { h.eng = nullptr; }},
      {"layer", [this](RecHold& h) { h.lv = std::make_shared<LayerVault>(*base_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LockRec before = Saved();
    RecHold* hold = &hold_;
    const engine::Engine* eng = hold_.eng;
    std::shared_ptr<LayerVault> layer = hold_.lv;
    keeper_->while_sealing = [&] {
      // The hook takes the hold's mutex, so syncLock must not be holding it while the keeper
      // seals.
      std::lock_guard lock(hold->mu);
      c.change(*hold);
    };
    Status s = Sync(kPin, true);
    keeper_->while_sealing = nullptr;
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrRecMoved()));
    EXPECT_TRUE(sameRec(Saved(), before));
    // No seal existed before, so one made during the refused sync has to be dropped again.
    EXPECT_TRUE(keeper_->Live().empty());
    std::lock_guard lock(hold_.mu);
    // The engine and layer are put back for the next case. The record needs no such step, as its
    // replacement is an equal copy.
    hold_.eng = eng;
    hold_.lv = layer;
  }
}

TEST_P(KeySyncTest, ACutReKeyIsFinishedLater) {
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 0));
  // The folder cannot be rewritten: the record is saved with Prev and the
  // folder stays under the old secret, as after a crash at that point.
  idb_->failing = true;
  ASSERT_TRUE(Sync(kPin, true));
  idb_->failing = false;
  LockRec saved = Saved();
  ASSERT_FALSE(saved.Prev.empty());
  Secret fresh = Unsealed(kPin);
  // The layer stays on the old secret because the folder does; moving it alone would leave the two
  // out of step.
  EXPECT_TRUE(ConstantTimeEqual(layer_->secret(), first_secret_));
  ExpectFolderUnder(first_secret_);
  // dataS finds which secret the folder is really under: the old one now, the fresh one once
  // finishPrev has run.
  EXPECT_TRUE(ConstantTimeEqual(dataS(*disk_, *base_, saved, fresh).value(), first_secret_));

  {
    // finishPrev is called with the hold's mutex already taken.
    std::lock_guard lock(hold_.mu);
    finishPrev(hold_, fresh);
  }
  EXPECT_EQ(SavedJson().find("\"pv\""), std::string::npos);
  EXPECT_TRUE(ConstantTimeEqual(layer_->secret(), fresh));
  ExpectFolderUnder(fresh);
  EXPECT_TRUE(ConstantTimeEqual(dataS(*disk_, *base_, Saved(), fresh).value(), fresh));
  ExpectNoOrphanSeal();
}

TEST_P(KeySyncTest, EngineReopensOnTheReKeyedFolder) {
  ASSERT_TRUE(eng_->SetPIN("", kPin));
  ASSERT_TRUE(eng_->SetLock(kPin, true, false, 300));
  ASSERT_TRUE(Sync(kPin, true));
  const auto me = eng_->Me();
  // Cleared before the engine is destroyed, so the hold never points at a dead one.
  hold_.eng = nullptr;
  eng_.reset();
  disk_->OnWrite({});

  auto disk = LoadWebDisk(OpenFileIdb(root_.path()).value(), nullptr).value();
  LayerVault layer(*base_);
  // Without the secret the store stays shut.
  EXPECT_TRUE(openWith(disk, *base_, layer, kRelay, clock_).error().Is(ErrLocked()));
  layer.set(Unsealed(kPin));
  Result<std::unique_ptr<engine::Engine>> again = openWith(disk, *base_, layer, kRelay, clock_);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)->Me(), me);
  ASSERT_TRUE((*again)->LockCopy().has_value());
  EXPECT_EQ((*again)->LockCopy()->After, 300);
  // The record's JSON carries no hash, so this check relies on the lock settings the engine itself
  // loaded again.
  EXPECT_TRUE((*again)->CheckPIN(kPin).status.has_value());
}

// Bool() supplies false and true, and the function turns them into readable test name endings,
// NoChip and Chip.
INSTANTIATE_TEST_SUITE_P(Keepers, KeySyncTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Chip") : std::string("NoChip");
                         });

}  // namespace
}  // namespace zelvo::webhost
