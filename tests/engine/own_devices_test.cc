// Notes to self across two devices of one account: a phone (the main
// device) and a desktop linked to it, each with an engine of its own,
// talking through the relay server.
#include <gtest/gtest.h>

#include "engine/own_world.h"

namespace zelvo::engine {
namespace {

using testing::Running;
using testing::WaitUntil;

const std::string kSelf(kSelfChat);

class OwnDevicesTest : public testing::OwnWorld {
 protected:
  static const core::Msg* Note(Engine& e, const std::string& text, std::vector<core::Msg>& keep) {
    keep = EngineInternals::Messages(e, kSelf);
    for (const core::Msg& m : keep) {
      if (m.Text == text) return &m;
    }
    return nullptr;
  }
};

TEST_F(OwnDevicesTest, NotesReachTheOtherDeviceBothWays) {
  // A hidden notes chat keeps its notes on this device.
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, kSelf, [](ChatPrefs& c) { c.Hidden = true; }));
  ASSERT_TRUE(phone_->SendText(kSelf, "только здесь"));
  EXPECT_EQ(phone_->Pending(), 0);
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, kSelf, [](ChatPrefs& c) { c.Hidden = false; }));

  // Each device stamps a note with its own notes timer.
  ASSERT_TRUE(desk_->SetTimer(kSelf, 30));
  ASSERT_TRUE(phone_->SendText(kSelf, "с телефона"));
  EXPECT_EQ(phone_->Pending(), 1);
  EXPECT_EQ(EngineInternals::Outbox(*phone_).at(0).Contact, "own");

  Running p(*phone_);
  Running d(*desk_);
  std::vector<core::Msg> keep;
  ASSERT_TRUE(WaitUntil([&] { return Note(*desk_, "с телефона", keep) != nullptr; }));
  const core::Msg* copy = Note(*desk_, "с телефона", keep);
  EXPECT_TRUE(copy->Mine);
  EXPECT_EQ(copy->State, core::kSent);
  EXPECT_EQ(copy->TTL, 30);
  EXPECT_EQ(copy->Expire, copy->At + 30'000);
  EXPECT_EQ(Note(*desk_, "только здесь", keep), nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    auto changes = desk_host_.Changes();
    return std::find(changes.begin(), changes.end(), kSelf) != changes.end();
  }));

  ASSERT_TRUE(desk_->SendText(kSelf, "с компьютера"));
  ASSERT_TRUE(WaitUntil([&] { return Note(*phone_, "с компьютера", keep) != nullptr; }));
  EXPECT_EQ(Note(*phone_, "с компьютера", keep)->TTL, 0);
  EXPECT_EQ(phone_->Self().Last, Note(*phone_, "с компьютера", keep)->At);
}

}  // namespace
}  // namespace zelvo::engine
