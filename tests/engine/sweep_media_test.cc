// The sweep takes a view-once line that was viewed, and a line whose timer
// ran out, out of the chat together with its file in the store; a line
// still live keeps its file.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using testing::kBob;
using testing::PeerWorld;

class SweepMediaTest : public PeerWorld {};

TEST_F(SweepMediaTest, GoneLinesTakeTheirFilesWithThem) {
  const int64_t now = clock_.Now().count();
  struct Case {
    const char* name;
    std::string id;
    bool once, viewed;
    int64_t expire;
    bool stays;
  };
  const Case cases[] = {
      {"view-once, viewed", std::string(32, 'a'), true, true, 0, false},
      {"timer ran out", std::string(32, 'b'), false, false, now - 1, false},
      {"view-once, not yet viewed", std::string(32, 'c'), true, false, 0, true},
      {"timer still running", std::string(32, 'd'), false, false, now + 60'000, true},
  };
  for (const Case& c : cases) {
    core::Msg m{.ID = c.id, .At = now - 10};
    m.Photo = core::PhotoRef{.W = 4, .H = 3, .Once = c.once};
    m.Viewed = c.viewed;
    m.Expire = c.expire;
    ASSERT_TRUE(EngineInternals::AddLine(*e_, kBob, m));
    ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, c.id, ToBytes("jpeg")));
  }
  EngineInternals::Sweep(*e_);
  const std::vector<core::Msg> lines = EngineInternals::Messages(*e_, kBob);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool line = std::any_of(lines.begin(), lines.end(), [&](const core::Msg& m) { return m.ID == c.id; });
    EXPECT_EQ(line, c.stays);
    EXPECT_EQ(EngineInternals::Media(*e_, kBob, c.id).has_value(), c.stays);
  }
}

}  // namespace
}  // namespace zelvo::engine
