// Chat timers, read marks and the sweep.
#include <gtest/gtest.h>

#include "core/account/hello.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "engine/errors.h"
#include "engine/peer_world.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kBob;
using testing::PeerWorld;

// Runs one engine against a contact whose messages and received bodies the fixture plays, and
// checks what timers, read marks and sweeping do to stored lines, queued bodies and host notices.
// A timed line arrives without an expiry, opening the chat stamps its SeenAt and Expire, and a
// sweep removes it once the clock reaches Expire. The tests call the sweep by hand and advance the
// clock themselves, so each deadline is met to the millisecond. Several tests close and reopen the
// engine to show that a change was stored and not just held in memory.
const std::string kTimed(32, '1'), kPlain(32, '2');

class TimersTest : public PeerWorld {};

TEST_F(TimersTest, SetTimerSendsTheTimerAndAddsItsLine) {
  EXPECT_TRUE(e_->SetTimer(kBob, 60).error().Is(ErrTimerBad()));
  // 30 seconds is accepted for Bob further down, so this refusal can only come from the unknown
  // contact.
  EXPECT_TRUE(e_->SetTimer("00000000000000c0", 30).error().Is(ErrContactNone()));
  EXPECT_TRUE(EngineInternals::Messages(*e_, kBob).empty());

  struct Case {
    int64_t seconds;
    const char* line_key;
  };
  for (const Case c : {Case{300, "sys.timer.set.me"}, Case{0, "sys.timer.off.me"}}) {
    SCOPED_TRACE(c.seconds);
    ASSERT_TRUE(e_->SetTimer(kBob, c.seconds));
    auto lines = EngineInternals::Messages(*e_, kBob);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().SysK->k, c.line_key);
    EXPECT_TRUE(lines.back().Mine);
    auto bodies = BobGets();
    // Exactly one body in both rounds: BobGets must hand over only what was queued since its last
    // call.
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].T, "timer");
    EXPECT_EQ(bodies[0].Timer, c.seconds);
    EXPECT_EQ(bodies[0].ID, lines.back().ID);
    // Starts at -1 so that the round with timer 0 cannot pass on an untouched variable.
    int64_t timer = -1;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { timer = a.ContactByID(kBob)->Timer; });
    EXPECT_EQ(timer, c.seconds);
  }
  // The next text carries the contact's timer.
  ASSERT_TRUE(e_->SetTimer(kBob, 30));
  ASSERT_TRUE(e_->SendText(kBob, "x"));
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).back().TTL, 30);
  // The timer body for 30 seconds arrives in the same batch ahead of the text, hence back().
  EXPECT_EQ(BobGets().back().TTL, 30);
}

TEST_F(TimersTest, MarkOpened) {
  struct Case {
    bool receipts;
    std::string timed, plain;
    bool plain_listed;  // the untimed line is in the "seen" body
  };
  // The second round needs its own IDs because the first round's lines stay in the same chat,
  // already read. With receipts off, only the timed line is reported to Bob.
  const Case cases[] = {{false, kTimed, kPlain, false}, {true, std::string(32, '3'), std::string(32, '4'), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receipts);
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ReadReceipts = c.receipts; });
    FromBob(c.timed, 300);
    FromBob(c.plain);
    // Moves the clock off the arrival time, so the checks below prove that SeenAt and Expire count
    // from the opening: a 300 s timer gives now + 300'000 ms.
    clock_.Advance(5'000);
    const int64_t now = clock_.Now().count();
    e_->MarkOpened(kBob);
    ASSERT_EQ(Line(kBob, c.timed)->SeenAt, now);
    EXPECT_EQ(Line(kBob, c.timed)->Expire, now + 300'000);
    EXPECT_EQ(Line(kBob, c.plain)->SeenAt, now);
    EXPECT_EQ(Line(kBob, c.plain)->Expire, 0);
    auto bodies = BobGets();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].T, "seen");
    std::vector<std::string> want{c.timed};
    if (c.plain_listed) want.push_back(c.plain);
    EXPECT_EQ(bodies[0].Seen.get(), want);
    // Stored.
    e_->Close();
    e_ = Open();
    EXPECT_EQ(Line(kBob, c.timed)->SeenAt, now);

    // Opened again with nothing new: nothing is written or sent.
    const int64_t rows = e_->Pending();
    // Arms a write fault on Bob's chat; a count of 0 afterwards proves that no write was even
    // tried. It must be healed before the next round, which has to store new lines.
    disk_->Inject({.op = DiskOp::kWrite, .names = {std::string("chat-") + kBob}});
    e_->MarkOpened(kBob);
    EXPECT_EQ(disk_->Injected(), 0);
    EXPECT_EQ(e_->Pending(), rows);
    disk_->Heal();
  }
}

TEST_F(TimersTest, MarkOpenedSendsNothingForUntimedLinesWithoutReceipts) {
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ReadReceipts = false; });
  FromBob(kPlain);
  e_->MarkOpened(kBob);
  EXPECT_NE(Line(kBob, kPlain)->SeenAt, 0);
  EXPECT_EQ(e_->Pending(), 0);
  // An ID that names no contact does nothing.
  e_->MarkOpened("00000000000000c0");
  // The unknown ID must not leave an empty chat behind in the list.
  EXPECT_EQ(EngineInternals::ChatKeys(*e_), (std::vector<std::string>{kBob, "self"}));
}

// Lines read lower the chat's unread count whether or not Bob is told: the
// lists are told, once and after the lock; reading again with nothing new
// tells nothing.
TEST_F(TimersTest, MarkOpenedTellsTheListsWhenLinesWereRead) {
  struct Case {
    bool receipts;
    std::string line;
  };
  for (const Case& c : {Case{true, kPlain}, Case{false, std::string(32, '5')}}) {
    SCOPED_TRACE(c.receipts);
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ReadReceipts = c.receipts; });
    FromBob(c.line);
    // Counted after the line has arrived, so a notice for the arrival itself is not mistaken for
    // the one from opening the chat.
    const size_t before = host_.Changes().size();
    e_->MarkOpened(kBob);
    std::vector<std::string> changes = host_.Changes();
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back(), kBob);
    EXPECT_NE(Line(kBob, c.line)->SeenAt, 0);
    e_->MarkOpened(kBob);
    e_->MarkOpened("00000000000000c0");
    EXPECT_EQ(host_.Changes().size(), before + 1);
  }
}

TEST_F(TimersTest, ReadReceipts) {
  ASSERT_TRUE(e_->SetReadReceipts(false));
  EXPECT_FALSE(e_->ReadReceipts());
  e_->Close();
  e_ = Open();
  EXPECT_FALSE(e_->ReadReceipts());
  // An account with an Owner acts as a linked device, which may not change this setting.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.Owner = core::IDBundle(a); });
  EXPECT_TRUE(e_->SetReadReceipts(true).error().Is(core::ErrNotPrimary()));
}

TEST_F(TimersTest, SweepRemovesExpiredLinesAndTellsEachChatOnce) {
  const std::string other = "00000000000000c1";
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    auto c = std::make_shared<core::Contact>();
    c->ID = other;
    a.Contacts.push_back(c);
  });
  const int64_t now = clock_.Now().count();
  auto timed = [&](const std::string& id, int64_t expire) {
    core::Msg m;
    m.ID = id;
    m.Text = "x";
    m.TTL = 30;
    m.SeenAt = now;
    m.Expire = expire;
    return m;
  };
  for (const std::string& chat : {std::string(kBob), other}) {
    EngineInternals::AddLine(*e_, chat, timed(kTimed, now + 1'000));
    // Two lines per chat fall due in the same sweep, yet each chat may be told only once: four
    // lines removed, two notices.
    EngineInternals::AddLine(*e_, chat, timed(kPlain, now + 1'500));
  }
  EngineInternals::Sweep(*e_);
  EXPECT_TRUE(host_.Changes().empty());
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).size(), 2u);

  // Lands exactly on the second line's Expire, so a line is due at that millisecond and not one
  // later.
  clock_.Advance(1'500);
  EngineInternals::Sweep(*e_);
  EXPECT_TRUE(EngineInternals::Messages(*e_, kBob).empty());
  EXPECT_TRUE(EngineInternals::Messages(*e_, other).empty());
  auto changes = host_.Changes();
  // Sorted because the order in which the sweep visits chats is not part of the check.
  std::sort(changes.begin(), changes.end());
  EXPECT_EQ(changes, (std::vector<std::string>{kBob, other}));
  // Written.
  e_->Close();
  e_ = Open();
  EXPECT_TRUE(EngineInternals::Messages(*e_, kBob).empty());
}

TEST_F(TimersTest, SweepSeesLinesAddedAfterItLooked) {
  // The sweep keeps each chat's next expiry; a chat changed since must be
  // looked at again, whatever that expiry said.
  const int64_t now = clock_.Now().count();
  core::Msg later;
  later.ID = kPlain;
  later.Text = "x";
  later.Expire = now + 60'000;
  EngineInternals::AddLine(*e_, kBob, later);
  EngineInternals::Sweep(*e_);

  core::Msg sooner;
  sooner.ID = kTimed;
  sooner.Text = "x";
  sooner.Expire = now + 1'000;
  EngineInternals::AddLine(*e_, kBob, sooner);
  clock_.Advance(1'000);
  EngineInternals::Sweep(*e_);
  auto lines = EngineInternals::Messages(*e_, kBob);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].ID, kPlain);

  // Lines whose timer starts when the chat is opened.
  FromBob(kTimed, 30);
  EngineInternals::Sweep(*e_);
  e_->MarkOpened(kBob);
  clock_.Advance(30'000);
  EngineInternals::Sweep(*e_);
  EXPECT_EQ(Line(kBob, kTimed), nullptr);
}

TEST_F(TimersTest, SweepDropsContactsPendingTooLong) {
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    auto c = a.ContactByID(kBob);
    c->WaitTr = Bytes(32, 1);
    // Added is in seconds while the clock advances in milliseconds, hence the factor of 1000
    // below.
    c->Added = clock_.NowSeconds().count();
  });
  clock_.Advance(core::kPendingLifetime * 1000);
  EngineInternals::Sweep(*e_);
  // At exactly the lifetime the contact is still kept; it goes only once that is exceeded, unlike
  // a line, which goes at its very deadline.
  EXPECT_TRUE(host_.Changes().empty());
  clock_.Advance(1'000);
  EngineInternals::Sweep(*e_);
  // The notice carries an empty chat ID instead of Bob's.
  EXPECT_EQ(host_.Changes(), std::vector<std::string>{""});
  EXPECT_EQ(e_->CallDevices(kBob), 0);
  e_->Close();
  e_ = Open();
  EXPECT_EQ(e_->CallDevices(kBob), 0);
}

}  // namespace
}  // namespace zelvo::engine
