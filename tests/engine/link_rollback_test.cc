// A link taken back on the phone leaves nothing queued for the device that
// was dropped, in memory or in the store; rows for others stay.
#include <gtest/gtest.h>

#include <set>

#include "core/ids.h"

#include "engine/own_world.h"

namespace zelvo::engine {
namespace {

class LinkRollbackTest : public testing::OwnWorld {};

TEST_F(LinkRollbackTest, DroppedDeviceKeepsNoOutboxRows) {
  auto row = [&](std::string contact, core::DevID dev) {
    Outgoing r;
    r.ID = core::NewID();
    r.Box = Bytes(32, 9);
    r.Env = Bytes(1024, 1);
    r.Contact = std::move(contact);
    r.At = clock_.Now().count();
    r.Dev = dev;
    return r;
  };
  const core::DevID desk{7};
  const Outgoing for_desk = row("own", desk), for_phone = row("own", core::DevID{}), other = row("00000000000000b0", {});
  EngineInternals::AddRows(*phone_, {for_desk, for_phone, other});
  ASSERT_TRUE(EngineInternals::SaveOutbox(*phone_));
  EngineInternals::LinkRollback(*phone_, desk);
  auto ids = [](const std::vector<Outgoing>& rows) {
    std::set<std::string> out;
    for (const Outgoing& r : rows) out.insert(r.ID);
    return out;
  };
  const std::set<std::string> want = {for_phone.ID, other.ID};
  EXPECT_EQ(ids(EngineInternals::Outbox(*phone_)), want);
  std::vector<Outgoing> stored;
  ASSERT_TRUE(OpenStore()->Get("outbox", stored));
  EXPECT_EQ(ids(stored), want);
}

}  // namespace
}  // namespace zelvo::engine
