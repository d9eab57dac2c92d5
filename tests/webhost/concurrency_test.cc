// The web disk and the layer under concurrent use: writers racing re-keys,
// and the store unwrapping while the session sets and forgets the secret.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "crypto/random.h"
#include "store/support/vaults.h"
#include "webhost/errors.h"
#include "webhost/layer_vault.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

using store::testkit::ScratchDir;
using testkit::Set;

Secret NewKey() { return Secret(crypto::Rand(32)); }

// Three writers race four re-keys on one disk. A write sealed under a key that has just been
// replaced would show up after the reopen as a held record or a missing value.
TEST(WebDiskConcurrency, WritesDuringRekeysLandUnderTheKeyInUse) {
  ScratchDir root;
  auto disk = LoadWebDisk(OpenFileIdb(root.path()).value(), nullptr).value();
  ASSERT_TRUE(disk->Names(NewKey()));
  std::vector<Secret> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(NewKey());
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 20; ++i) {
        // Each writer touches only its own record and counts upward, so however the threads
        // interleave, the last value must be "19".
        EXPECT_TRUE(disk->Write("rec-" + std::to_string(w), ToBytes(std::to_string(i))));
      }
    });
  }
  for (const Secret& k : keys) EXPECT_TRUE(disk->Rekey(k, std::nullopt));
  for (std::thread& t : writers) t.join();
  auto again = LoadWebDisk(OpenFileIdb(root.path()).value(), nullptr).value();
  // A fresh load sees only what reached the folder, and the last of the four keys must open all of
  // it.
  ASSERT_TRUE(again->Names(keys.back()));
  EXPECT_EQ(again->Held(), 0u);
  EXPECT_EQ(again->All(), Set({{"rec-0", "19"}, {"rec-1", "19"}, {"rec-2", "19"}}));
}

TEST(LayerConcurrency, UnwrapSeesTheSecretOrLockedNeverAMix) {
  store::testkit::MemVault base;
  LayerVault layer(base);
  const Secret secret = NewKey(), master = NewKey();
  layer.set(secret);
  // Wrapped while the secret is set and before the session thread starts, so the only thing that
  // varies later is whether the layer holds the secret.
  const Bytes wrapped = layer.Wrap(master).value();
  std::atomic<bool> stop{false}, reading{false};
  std::thread session([&] {
    // Starts once the reader does, so the two really overlap.
    while (!reading) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      layer.forget();
      layer.set(secret);
    }
    stop = true;
  });
  int opened = 0, locked = 0;
  reading = true;
  // The body runs before the first look at stop, so at least one unwrap is checked even if the
  // session finishes early.
  do {
    Result<Secret> key = layer.Unwrap(wrapped);
    if (key) {
      EXPECT_TRUE(ConstantTimeEqual(*key, master));
      ++opened;
    } else {
      EXPECT_TRUE(key.error().Is(ErrLocked())) << key.error().Message();
      ++locked;
    }
  } while (!stop);
  session.join();
  EXPECT_GT(opened + locked, 0);
}

}  // namespace
}  // namespace zelvo::webhost
