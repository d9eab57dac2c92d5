// Forwarding on the linked desktop, which reaches a contact only through
// the device list it holds for them: a target without one fails alone, and
// the targets that can be reached still get the message.
#include <gtest/gtest.h>

#include "core/ids.h"
#include "engine/errors.h"
#include "engine/life/coded_errors.h"
#include "engine/sync_world.h"

namespace zelvo::engine {
namespace {

class ForwardLinkedTest : public testing::SyncWorld {};

TEST_F(ForwardLinkedTest, ATargetWithoutADeviceListFailsAloneAsAPartialForward) {
  const core::Msg m{.ID = core::NewID(), .At = clock_.Now().count(), .Text = "переслать"};
  ASSERT_TRUE(EngineInternals::AddLine(*desk_, kBob, m));
  const Status direct = desk_->SendText(kBob, "x");
  ASSERT_FALSE(direct) << "this desktop holds no device list for Bob";
  const size_t bob_lines = EngineInternals::Messages(*desk_, kBob).size();

  Status s = desk_->Forward(kBob, m.ID, {std::string(kSelfChat), kBob});
  ASSERT_FALSE(s);
  const auto* partial = s.error().As<ErrFwdPartial>();
  ASSERT_NE(partial, nullptr) << s.error().Message();
  EXPECT_EQ(partial->Done, 1);
  EXPECT_EQ(partial->Of, 2);
  EXPECT_EQ(partial->Err.Message(), direct.error().Message());

  const std::vector<core::Msg> notes = EngineInternals::Messages(*desk_, std::string(kSelfChat));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "переслать");
  EXPECT_TRUE(notes[0].Fwd);
  EXPECT_EQ(EngineInternals::Messages(*desk_, kBob).size(), bob_lines) << "nothing went to Bob's chat";
}

}  // namespace
}  // namespace zelvo::engine
