// The device-list "sent" mark against a failing disk: it follows the rows
// that carry the list, so a version whose rows were dropped, or whose rows
// never reached the disk before the program stopped, goes out again.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/devices/owndevices.h"
#include "core/seal_fixture.h"
#include "engine/own_world.h"
#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kAlice;
using testing::kBob;

class DevListsSentTest : public testing::OwnWorld {
 protected:
  void SetUp() override {
    OwnWorld::SetUp();
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { core::testing::Connect(a, bob_, kBob, kAlice); });
    ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
  }
  size_t RowsForBob() {
    auto rows = EngineInternals::Outbox(*phone_);
    return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const Outgoing& r) { return r.Contact == kBob; }));
  }
  // Bob's mark and the own list's version.
  std::pair<int64_t, int64_t> SentAndVer() {
    std::pair<int64_t, int64_t> out{-1, -1};
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      out = {a.ContactByID(kBob)->DevsSent, core::MyDevices(a)->Ver};
    });
    return out;
  }

  core::Account bob_ = core::NewAccount();
};

TEST_F(DevListsSentTest, RowsDroppedByAFailedAccountWriteLeaveTheVersionDue) {
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}});
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(RowsForBob(), 0u);
  EXPECT_EQ(SentAndVer().first, 0) << "nothing was queued, so nothing counts as sent";
  disk_->Heal();
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(RowsForBob(), 1u);
  const auto [sent, ver] = SentAndVer();
  EXPECT_EQ(sent, ver);
}

TEST_F(DevListsSentTest, RowsKeptInMemoryCountAsSent) {
  disk_->Inject({.op = DiskOp::kWrite, .names = {"outbox"}});
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(RowsForBob(), 1u);
  const auto [sent, ver] = SentAndVer();
  EXPECT_EQ(sent, ver);
  disk_->Heal();
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(RowsForBob(), 1u) << "the version is not sent twice while its rows wait";
}

TEST_F(DevListsSentTest, StopBeforeTheRowsReachTheDiskSendsTheVersionAfterTheRestart) {
  // The outbox write fails and then the program stops: nothing more lands.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"outbox"}});
  EngineInternals::ShareDevices(*phone_);
  ASSERT_EQ(RowsForBob(), 1u);
  disk_->Inject({.op = DiskOp::kWrite});
  phone_->Close();
  phone_.reset();
  disk_->Heal();
  phone_ = Open();
  ASSERT_TRUE(phone_);
  EXPECT_EQ(RowsForBob(), 0u);
  EXPECT_EQ(SentAndVer().first, 0) << "the stored mark ran ahead of the stored rows";
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(RowsForBob(), 1u);
  const auto [sent, ver] = SentAndVer();
  EXPECT_EQ(sent, ver);
}

}  // namespace
}  // namespace zelvo::engine
