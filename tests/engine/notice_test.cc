// The one notice a receive batch hands to the host.
#include <gtest/gtest.h>

#include "engine/pair_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kAliceAtBob;
using testing::kBobAtAlice;
using testing::PairWorld;
using testing::Running;
using testing::WaitUntil;

class NoticeTest : public PairWorld {
 protected:
  // Alice's texts wait in Bob's mailbox, to be taken in one batch.
  void Queue(const std::vector<bool>& quiet) {
    ASSERT_TRUE(EngineInternals::EnsureBox(*bob_));
    Running a(*alice_);
    for (bool q : quiet) ASSERT_TRUE(alice_->SendTextOpt(kBobAtAlice, q ? "тихо" : "громко", SendOpt{.Quiet = q}));
    ASSERT_TRUE(WaitUntil([&] { return alice_->Pending() == 0; }));
  }
  size_t Lines() { return EngineInternals::Messages(*bob_, kAliceAtBob).size(); }
};

// The last loud message of a batch gives its notice; with none loud, the
// last quiet one; one notice per batch either way.
TEST_F(NoticeTest, OnePerBatchTheLastLoudOne) {
  struct Case {
    const char* name;
    std::vector<bool> quiet;
    bool want_quiet;
  };
  const Case cases[] = {{"loud between quiet ones", {true, false, true}, false},
                        {"all quiet", {true, true}, true}};
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue(c.quiet);
    const size_t before = bob_host_.Notices().size();
    {
      Running b(*bob_);
      ASSERT_TRUE(WaitUntil([&] { return Lines() == lines + c.quiet.size(); }));
      ASSERT_TRUE(WaitUntil([&] { return bob_host_.Notices().size() > before; }));
    }
    lines = Lines();
    const std::vector<Notice> notices = bob_host_.Notices();
    ASSERT_EQ(notices.size(), before + 1);
    EXPECT_EQ(notices.back().Chat, kAliceAtBob);
    EXPECT_EQ(notices.back().Quiet, c.want_quiet);
  }
}

// A batch that could not be stored hands over no notice.
TEST_F(NoticeTest, FailedBatchGivesNone) {
  Queue({false});
  bob_disk_->Inject({.op = DiskOp::kWrite, .names = {std::string("chat-") + kAliceAtBob}});
  {
    Running b(*bob_);
    ASSERT_TRUE(WaitUntil([&] { return bob_host_.Broken() == 1; }));
  }
  EXPECT_TRUE(bob_host_.Notices().empty());
}

}  // namespace
}  // namespace zelvo::engine
