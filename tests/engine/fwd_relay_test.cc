// History forwarding through the relay server on loopback: the phone has
// just linked its desktop (device 7) and opened the desktop's forwarding
// window; Bob, who has not yet heard of the desktop, writes to the phone's
// mailbox; the phone takes it from there and sends its copy to the
// desktop's mailbox, from which the desktop shows it as Bob's, until the
// window ends. Most rounds are driven by hand (receive, one send pass,
// receive); one case lets both engines run.
#include <gtest/gtest.h>

#include "core/account/seal.h"
#include "core/devices/owndevices.h"
#include "core/seal_fixture.h"
#include "engine/own_world.h"
#include "engine/chats/timer_texts.h"

namespace zelvo::engine {
namespace {

using testing::Running;
using testing::WaitUntil;

constexpr char kBob[] = "00000000000000b0";
constexpr char kAlice[] = "00000000000000a0";
using testing::kDay;

class FwdRelayTest : public testing::OwnWorld {
 protected:
  void SetUp() override {
    OwnWorld::SetUp();
    if (HasFatalFailure()) return;
    core::Bundle bob;
    int64_t listed = 0;
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      alice_at_bob_ = core::testing::Connect(a, bob_, kBob, kAlice).second;
      bob = a.ContactByID(kBob)->Peer;
      listed = core::MyDevices(a)->Ver;
    });
    // The desktop knows Bob from the account pack: his keys, no session.
    EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) {
      auto c = std::make_shared<core::Contact>();
      c->ID = kBob;
      c->Name = "Боб";
      c->Peer = bob;
      a.Contacts.push_back(c);
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
    ASSERT_TRUE(EngineInternals::SaveAcc(*desk_));
    // As the linking flow does once the desktop is in the list.
    EngineInternals::FwdStart(*phone_, core::DevID{7}, listed);
    ASSERT_TRUE(EngineInternals::EnsureBox(*phone_));
    relay_.OpenBox(store::testing::Box{ToBytes(bob_.BoxSecret.view()), bob_.MyBox()});
  }
  // Bob seals `b` for the phone alone, as one who knows no device list of
  // Alice's, and it waits in the phone's mailbox.
  void FromBob(const core::Body& b) {
    Result<Bytes> env = core::Seal(bob_, *alice_at_bob_, b);
    ASSERT_TRUE(env) << env.error().Message();
    Bytes box;
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { box = a.MyBox(); });
    Status put = relay().Put({}, box, *env);
    ASSERT_TRUE(put) << put.error().Message();
  }
  // Hands what waits in `e`'s mailbox to `e`, as one envelope each, and
  // clears the mailbox; gives how many there were.
  size_t Drain(Engine& e) {
    Bytes secret;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { secret = ToBytes(a.BoxSecret.view()); });
    auto got = relay().Get({}, secret, 0, false);
    EXPECT_TRUE(got) << got.error().Message();
    if (!got) return 0;
    for (const store::Packet& p : got->packets) EngineInternals::Receive(e, p.Data);
    if (!got->packets.empty()) {
      EXPECT_TRUE(relay().Ack({}, secret, got->last));
    }
    return got->packets.size();
  }
  // The phone takes its mail and sends its outbox; the desktop takes its
  // mail. Gives how many envelopes reached the desktop.
  size_t Round() {
    Drain(*phone_);
    store::SinglePuts singles(clock_);
    (void)EngineInternals::SendPass(*phone_, singles);
    return Drain(*desk_);
  }
  store::Client relay() const { return store::NewClient(relay_.Base(), relay_.TestMode()); }
  core::Body Body(const std::string& kind) {
    clock_.Advance(1);
    return core::NewBody(kind, clock_.Now());
  }
  static std::optional<core::Msg> LineOf(Engine& e, const std::string& id) {
    for (const core::Msg& m : EngineInternals::Messages(e, kBob)) {
      if (m.ID == id) return m;
    }
    return std::nullopt;
  }
  static size_t CopiesOf(Engine& e, const std::string& id) {
    size_t n = 0;
    for (const core::Msg& m : EngineInternals::Messages(e, kBob)) n += m.ID == id ? 1 : 0;
    return n;
  }
  bool MailboxEmpty(Engine& e) {
    Bytes box;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { box = a.MyBox(); });
    return relay_.server().mailboxes().Contents(box).value_or(std::vector<relay::Packet>{}).empty();
  }
  static int64_t TimerOf(Engine& e) {
    int64_t t = -1;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { t = a.ContactByID(kBob)->Timer; });
    return t;
  }

  core::Account bob_ = core::NewAccount();
  std::shared_ptr<core::Contact> alice_at_bob_;
};

TEST_F(FwdRelayTest, WhatBobSentThePhoneAloneShowsOnTheNewDesktop) {
  core::Body text = Body("text");
  text.Text = "ты уже с ноутбука?";
  FromBob(text);
  EXPECT_EQ(Round(), 1u);
  ASSERT_TRUE(LineOf(*phone_, text.ID));
  std::optional<core::Msg> line = LineOf(*desk_, text.ID);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Text, "ты уже с ноутбука?");
  EXPECT_FALSE(line->Mine);
  EXPECT_EQ(line->At, text.At);

  // His edit and his timer change follow, in order.
  core::Body edit = Body("edit");
  edit.Ref = text.ID;
  edit.Text = "ты уже с компьютера?";
  FromBob(edit);
  core::Body timer = Body("timer");
  timer.Timer = 3600;
  FromBob(timer);
  EXPECT_EQ(Round(), 2u);
  EXPECT_EQ(LineOf(*desk_, text.ID)->Text, "ты уже с компьютера?");
  line = LineOf(*desk_, timer.ID);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line->SysK, TimerLine(3600, false));
  EXPECT_EQ(TimerOf(*desk_), 3600);
  EXPECT_EQ(CopiesOf(*desk_, text.ID), 1u);

  // A day later the window has ended: the phone keeps Bob's text to itself.
  clock_.Advance(kDay);
  core::Body late = Body("text");
  late.Text = "опять только телефону";
  FromBob(late);
  EXPECT_EQ(Round(), 0u);
  EXPECT_TRUE(LineOf(*phone_, late.ID));
  EXPECT_FALSE(LineOf(*desk_, late.ID));
}

// Both engines on their own loops, as they run for the user: Bob's text
// reaches the desktop through the phone once, and the phone's copy is not
// sent again once every mailbox is empty and the phone's outbox is done.
TEST_F(FwdRelayTest, RunningEnginesForwardBobsTextOnce) {
  core::Body text = Body("text");
  text.Text = "пишу только на телефон";
  FromBob(text);
  {
    Running phone(*phone_);
    Running desk(*desk_);
    ASSERT_TRUE(WaitUntil([&] { return LineOf(*desk_, text.ID).has_value(); }));
    ASSERT_TRUE(WaitUntil([&] { return phone_->Pending() == 0 && MailboxEmpty(*phone_) && MailboxEmpty(*desk_); }));
  }
  std::optional<core::Msg> line = LineOf(*desk_, text.ID);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Text, "пишу только на телефон");
  EXPECT_FALSE(line->Mine);
  EXPECT_EQ(line->At, text.At);
  EXPECT_EQ(CopiesOf(*desk_, text.ID), 1u);
  EXPECT_EQ(CopiesOf(*phone_, text.ID), 1u);
  EXPECT_EQ(desk_host_.Broken(), 0);
}

}  // namespace
}  // namespace zelvo::engine
