// The engine opened on the record folder through the key layer: a store made
// before the layer existed is layered at its first open and left alone after.
#include "webhost/open_with.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "crypto/random.h"
#include "store/support/vaults.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/support/secret_count.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

using store::testkit::MemVault;
using store::testkit::ScratchDir;
using testkit::kRelay;

TEST(OpenWith, AnUnlayeredStoreIsLayeredOnceAndStillOpens) {
  testkit::SecretCount count;
  ScratchDir root;
  SystemClock clock;
  MemVault base;
  const Secret secret(crypto::Rand(32));
  const auto wrapped_file = [&] { return ReadFile(root / "data" / "key.wrapped").value(); };
  {
    // The store as an older version left it: its key under the host vault only.
    auto disk = LoadWebDisk(OpenFileIdb(root.path()).value(), nullptr).value();
    ASSERT_TRUE(disk->Names(nameKeyOf(secret)));
    auto eng = engine::Engine::OpenOn(disk, base, kRelay, clock);
    ASSERT_TRUE(eng) << eng.error().Message();
    ASSERT_TRUE((*eng)->SetName("Ann"));
    eng->reset();
    disk->OnWrite({});
  }
  const Bytes raw = wrapped_file();
  EXPECT_FALSE(isLayerBlob(base.Unwrap(raw).value()));

  Bytes layered;
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    auto disk = LoadWebDisk(OpenFileIdb(root.path()).value(), nullptr).value();
    LayerVault layer(base);
    layer.set(secret);
    Result<std::unique_ptr<engine::Engine>> eng = openWith(disk, base, layer, kRelay, clock);
    ASSERT_TRUE(eng) << eng.error().Message();
    EXPECT_EQ((*eng)->Me().second, "Ann");
    if (open == 0) {
      layered = wrapped_file();
      EXPECT_NE(layered, raw);
      EXPECT_TRUE(isLayerBlob(base.Unwrap(layered).value()));
    } else {
      EXPECT_EQ(wrapped_file(), layered);
    }
    eng->reset();
    disk->OnWrite({});
  }
}

}  // namespace
}  // namespace zelvo::webhost
