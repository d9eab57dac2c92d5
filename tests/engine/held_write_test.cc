// The held list outside a receive batch: a write that failed is tried
// again by the next sweep, so the stored list catches up with memory.
#include <gtest/gtest.h>

#include "engine/engine_world.h"
#include "engine/wire/held.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::EngineWorld;

class HeldWriteTest : public EngineWorld {};

TEST_F(HeldWriteTest, FailedWriteOfTheHeldListIsRetried) {
  std::unique_ptr<Engine> e = Open();
  ASSERT_TRUE(e);
  EngineInternals::Hold(*e, Bytes(1024, 7), clock_.Now().count(), Bytes(32, 1), "");
  auto stored = [&] {
    std::vector<HeldEnv> held;
    EXPECT_TRUE(OpenStore()->Get("held", held));
    return held.size();
  };
  ASSERT_EQ(stored(), 1u);
  // The envelope ages out; the write that drops it fails once.
  clock_.Advance(kHeldMaxAgeMs + 1);
  disk_->Inject({.op = DiskOp::kWrite, .names = {"held"}, .nth = 1});
  EngineInternals::Sweep(*e);
  EXPECT_TRUE(EngineInternals::Held(*e).empty());
  ASSERT_EQ(disk_->Injected(), 1);
  EXPECT_EQ(stored(), 1u) << "the failed write left the old list";
  EngineInternals::Sweep(*e);
  EXPECT_EQ(stored(), 0u) << "the next sweep wrote the list again";
  e->Close();
}

}  // namespace
}  // namespace zelvo::engine
