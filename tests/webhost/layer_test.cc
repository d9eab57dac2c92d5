/*
 * Checks the layer that seals a master key under a shared secret before the host vault wraps the
 * result again. The fixture's layer starts out holding the first secret, and tests open its output
 * with the host vault directly to see what lies beneath. The later tests move up from one key to
 * stored ones: adding the layer to an older key, chaining an old secret under a new one, and
 * rekeying a folder. A folder needs its names key set before its files are read or written.
 */
#include "webhost/layer_vault.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "crypto/errors.h"
#include "crypto/random.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"
#include "webhost/errors.h"
#include "webhost/sealed_rec.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/support/secret_count.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

using store::testkit::MemVault;
using store::testkit::ScratchDir;

Secret NewSecret() { return Secret(crypto::Rand(32)); }

class LayerTest : public ::testing::Test {
 protected:
  // The body runs after the members are initialised, so s1_ is ready here although it is declared
  // after layer_.
  LayerTest() { layer_.set(s1_); }

  // Being declared first, it is built before the secrets below and destroyed after them.
  testkit::SecretCount count_;
  MemVault base_;
  LayerVault layer_{base_};
  const Secret s1_ = NewSecret(), s2_ = NewSecret();
};

TEST_F(LayerTest, WrapsTheMasterKeyUnderTheSecretAndNotWithoutIt) {
  const Secret master = NewSecret();
  Bytes wrapped = layer_.Wrap(master).value();
  EXPECT_EQ(wrapped.size(), 92u);  // what the desktop's "key.wrapped" measures
  Secret inner = base_.Unwrap(wrapped).value();
  EXPECT_TRUE(isLayerBlob(inner));
  EXPECT_EQ(AsString(inner.view().first(4)), "ZLS1");
  EXPECT_TRUE(ConstantTimeEqual(layer_.Unwrap(wrapped).value(), master));

  // Both layers share one host vault, so the outer wrapping opens for either and the failure comes
  // from the differing secret.
  LayerVault other(base_);
  other.set(s2_);
  Result<Secret> wrong = other.Unwrap(wrapped);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(core::ErrVault()));

#ifdef ZELVO_COUNT_SECRETS
  // The test's own secrets are alive too, so the check is on the difference across forget(), not
  // on a total.
  const long live = LiveSecrets();
  layer_.forget();
  EXPECT_EQ(LiveSecrets(), live - 1);  // the layer's own copy is gone
#else
  layer_.forget();
#endif
  EXPECT_TRUE(layer_.secret().empty());
  EXPECT_TRUE(layer_.nameKey().empty());
  EXPECT_TRUE(layer_.Unwrap(wrapped).error().Is(ErrLocked()));
  EXPECT_TRUE(layer_.Wrap(master).error().Is(ErrLocked()));
  // An older store's key passes through without a secret.
  Bytes raw = base_.Wrap(master).value();
  EXPECT_TRUE(ConstantTimeEqual(layer_.Unwrap(raw).value(), master));
}

TEST_F(LayerTest, NameKeyFollowsTheSecret) {
  Secret k1 = layer_.nameKey();
  EXPECT_EQ(k1.size(), 32u);
  EXPECT_TRUE(ConstantTimeEqual(k1, nameKeyOf(s1_)));
  EXPECT_FALSE(ConstantTimeEqual(k1, s1_));
  layer_.set(s2_);
  EXPECT_FALSE(ConstantTimeEqual(layer_.nameKey(), k1));
}

TEST_F(LayerTest, AnOlderKeyIsLayeredOnceAndThenLeftAlone) {
  auto mem = store::NewMemDisk();
  int writes = 0;
  // Returning an empty status lets the write go ahead. The initial Load() is not counted, since
  // one write is expected after the migration.
  mem->OnWrite([&](std::string_view, ByteView, bool) -> Status {
    ++writes;
    return {};
  });
  const Secret master = NewSecret();
  mem->Load("key.wrapped", base_.Wrap(master).value());
  ASSERT_TRUE(migrateKey(*mem, base_, layer_));
  EXPECT_EQ(writes, 1);
  Bytes layered = mem->Read("key.wrapped").value().value();
  EXPECT_TRUE(isLayerBlob(base_.Unwrap(layered).value()));
  EXPECT_TRUE(ConstantTimeEqual(layer_.Unwrap(layered).value(), master));
  ASSERT_TRUE(migrateKey(*mem, base_, layer_));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(mem->Read("key.wrapped").value().value(), layered);

  // Nothing stored, or nothing the host vault opens: left to the store.
  auto empty = store::NewMemDisk();
  EXPECT_TRUE(migrateKey(*empty, base_, layer_));
  empty->Load("key.wrapped", crypto::Rand(60));
  EXPECT_TRUE(migrateKey(*empty, base_, layer_));
  EXPECT_EQ(writes, 1);
}

TEST_F(LayerTest, PrevChainsTheOldSecret) {
  Bytes prev = sealPrev(s2_, s1_);
  // The 32-byte secret gains 28 bytes when sealed. The 27 bytes cut out below are fewer than that
  // overhead alone, so they are a bad record, while a whole blob under the wrong secret is a
  // decryption error.
  EXPECT_EQ(prev.size(), 12u + 32 + 16);
  EXPECT_TRUE(ConstantTimeEqual(openPrev(s2_, prev).value(), s1_));
  EXPECT_TRUE(openPrev(s1_, prev).error().Is(crypto::ErrDecrypt()));
  EXPECT_TRUE(openPrev(s2_, Bytes(prev.begin(), prev.begin() + 27)).error().Is(ErrBadRec()));
}

TEST_F(LayerTest, RekeyMovesTheFolderAndTheLayerTogether) {
  ScratchDir root;
  auto disk = LoadWebDisk(OpenFileIdb(root.path()).value(), nullptr).value();
  ASSERT_TRUE(disk->Names(layer_.nameKey()));
  const Secret master = NewSecret();
  ASSERT_TRUE(disk->Write("key.wrapped", layer_.Wrap(master).value()));
  ASSERT_TRUE(disk->Write("prefs", ToBytes("p")));
  std::shared_ptr<store::Disk> as_disk = disk;

  EXPECT_TRUE(keyUnder(*disk, base_, s1_));
  EXPECT_FALSE(keyUnder(*disk, base_, s2_));
  LockRec rec;
  rec.ST = {1};
  // The old secret is sealed under the new one, so whoever holds s2 can still reach a folder left
  // under s1. Without Prev, dataS returns the secret it was given.
  rec.Prev = sealPrev(s2_, s1_);
  // The record moved on to s2 while the folder is still under s1.
  EXPECT_TRUE(ConstantTimeEqual(dataS(*disk, base_, rec, s2_).value(), s1_));
  rec.Prev.clear();
  EXPECT_TRUE(ConstantTimeEqual(dataS(*disk, base_, rec, s2_).value(), s2_));

  // From a secret the key is not under: nothing moves.
  Status wrong = rekeyDisk(as_disk, base_, layer_, s2_, s1_);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(core::ErrVault()));
  EXPECT_TRUE(ConstantTimeEqual(layer_.secret(), s1_));
  EXPECT_TRUE(rekeyDisk(nullptr, base_, layer_, s1_, s2_).error().Is(ErrNoUnseal()));

  ASSERT_TRUE(rekeyDisk(as_disk, base_, layer_, s1_, s2_));
  EXPECT_TRUE(ConstantTimeEqual(layer_.secret(), s2_));
  EXPECT_TRUE(keyUnder(*disk, base_, s2_));
  EXPECT_TRUE(ConstantTimeEqual(layer_.Unwrap(disk->Read("key.wrapped").value().value()).value(), master));
  // A fresh load opens every record under the new names key only.
  auto again = LoadWebDisk(OpenFileIdb(root.path()).value(), nullptr).value();
  ASSERT_TRUE(again->Names(nameKeyOf(s2_)));
  EXPECT_EQ(again->Held(), 0u);
  EXPECT_EQ(again->Read("prefs").value(), ToBytes("p"));
}

}  // namespace
}  // namespace zelvo::webhost
