// The stored receive cursor against a relay that hands back messages the
// engine has already taken: a batch whose IDs are all at or below the
// cursor never moves it back, in memory or in the store.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "engine/engine_world.h"

namespace zelvo::engine {
namespace {

using testing::EngineWorld;
using testing::Running;
using testing::WaitUntil;

class ReceiveCursorTest : public EngineWorld {};

TEST_F(ReceiveCursorTest, OldMessagesNeverMoveTheCursorBack) {
  Open()->Close();
  {
    auto st = OpenStore();
    State s;
    ASSERT_TRUE(st->Get("state", s));
    s.After = 10;
    ASSERT_TRUE(st->Put("state", s));
  }
  std::unique_ptr<Engine> e = Open();
  ASSERT_TRUE(e);
  const std::string data = Base64Url(Bytes(100, 1));
  const std::string old = R"({"msgs":[{"id":3,"data":")" + data + R"("},{"id":7,"data":")" + data +
                          R"("}],"last":7})";
  relay_.faults().Force({.path = "/v1/box/get", .times = 2}, {.status = 200, .body = old});
  {
    Running run(*e);
    ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/box/get") >= 3; }));
  }
  int64_t after = -1;
  EngineInternals::With(*e, [&](core::Account&, State& s, Prefs&) { after = s.After; });
  EXPECT_EQ(after, 10);
  State stored;
  ASSERT_TRUE(OpenStore()->Get("state", stored));
  EXPECT_EQ(stored.After, 10) << "the stored cursor moved";
  EXPECT_EQ(relay_.Requests("/v1/box/ack"), 0) << "nothing new to acknowledge";
  e->Close();
}

}  // namespace
}  // namespace zelvo::engine
