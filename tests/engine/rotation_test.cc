// The weekly mailbox rotation and the retired mailboxes: when the account
// moves, what its contacts learn, how the old mailbox is read until it is
// closed, and a long poll of the old mailbox that ends after the move.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/encoding.h"
#include "core/devices/owndevices.h"
#include "core/devices/sealto.h"
#include "core/errors.h"
#include "engine/peer_world.h"
#include "engine/wire/rotation.h"

namespace zelvo::engine {
namespace {

using testing::kAlice;
using testing::kBob;
using testing::PeerWorld;
using testing::Running;
using testing::WaitUntil;

// The retired mailboxes are polled by local wall-clock minutes.
const bool kUtc = [] {
  // In a zone shifted by a part of an hour the local minutes would differ from those in the cases.
  // This runs while the program's globals are set up, before a test starts.
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// Seven days in milliseconds: 7 * 86400 * 1000.
constexpr int64_t kWeekMs = 604'800'000;

// 2026-01-05 at h:m:s UTC.
UnixMillis At(int h, int m, int s) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 126 and 0 give January 2026. timegm reads the
  // fields as UTC, whatever the local zone.
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return UnixMillis(static_cast<int64_t>(timegm(&tm)) * 1000);
}

TEST(OldPollDueTest, Schedule) {
  ASSERT_TRUE(kUtc);
  const int64_t ten = ToSeconds(At(10, 0, 0)).count();
  struct Case {
    const char* name;
    UnixMillis now;
    int64_t until;
    bool due;
  };
  // Up to six days before the end a retired mailbox is due on the full hour; with more time left,
  // at the tenth minute too. At 10:10:00 an end at ten + 600 + 518400 leaves exactly 518400
  // seconds, six days, and is not due; one second more is. Only second 0 counts, while
  // milliseconds within it do not matter.
  const Case cases[] = {
      {"two days left, full hour", At(10, 0, 0), ten + 2 * 86'400, true},
      {"two days left, tenth minute", At(10, 10, 0), ten + 2 * 86'400, false},
      {"six days and an hour left, tenth minute", At(10, 10, 0), ten + 6 * 86'400 + 3'600, true},
      {"six days and an hour left, a second later", At(10, 10, 1), ten + 6 * 86'400 + 3'600, false},
      {"six days and an hour left, fifth minute", At(10, 5, 0), ten + 6 * 86'400 + 3'600, false},
      {"exactly six days left, tenth minute", At(10, 10, 0), ten + 600 + 518'400, false},
      {"six days and a second left, tenth minute", At(10, 10, 0), ten + 600 + 518'401, true},
      {"full hour, a millisecond in", At(10, 0, 0).Plus(1), ten + 86'400, true},
      {"full hour, a second in", At(10, 0, 1), ten + 86'400, false},
  };
  for (const Case& c : cases) EXPECT_EQ(OldPollDue(c.now, c.until), c.due) << c.name;
}

class RotationTest : public PeerWorld {
 protected:
  // The hold is how long the relay keeps a long poll open. The short default suits tests that call
  // the engine's steps by hand.
  explicit RotationTest(std::chrono::milliseconds hold = std::chrono::milliseconds(300)) : PeerWorld(hold) {}

  struct Boxes {
    Secret current;
    std::vector<core::OldBox> old;
    State state;
  };
  // Gives copies, so a snapshot taken before a step can be compared with one taken after it.
  Boxes Now() {
    Boxes b;
    EngineInternals::With(*e_, [&](core::Account& a, State& s, Prefs&) {
      b.current = a.BoxSecret;
      b.old = a.Old;
      b.state = s;
    });
    return b;
  }
  void SetRotated(int64_t at) {
    EngineInternals::With(*e_, [&](core::Account&, State& s, Prefs&) { s.Rotated = at; });
  }
  // A text from Bob sealed for Alice, put into the mailbox `addr`; gives
  // the text's ID.
  std::string BobSends(const Bytes& addr, const std::string& text) {
    core::Body b = core::NewBody("text", clock_.Now());
    b.Text = text;
    Result<Bytes> env = core::SealTo(bob_, *bob_.ContactByID(kAlice), core::DevID{}, clock_.Now(), b);
    EXPECT_TRUE(env.has_value());
    if (!env) return "";
    // Goes straight into the server's mailbox table, so no request is counted, and the mailbox
    // must already exist there. A failed sealing returns an empty ID.
    EXPECT_EQ(relay_.server().mailboxes().Put(addr, *env).status, relay::BoxStatus::kOk);
    return b.ID;
  }
  size_t Waiting(const Bytes& addr) {
    // A mailbox that does not exist also counts as 0, so this cannot tell an emptied mailbox from
    // a closed one.
    return relay_.server().mailboxes().Contents(addr).value_or(std::vector<relay::Packet>{}).size();
  }
  // The form in which State::OldAfter names a retired mailbox: the hex of the address derived from
  // its secret.
  static std::string Key(const Secret& s) { return Hex(core::BoxAddr(s.view())); }
};

TEST_F(RotationTest, RotatesOnceAWeekAndTellsEveryone) {
  const int64_t opened = clock_.Now().count();
  // A recognisable cursor, to be found again under the old mailbox's key after the move.
  EngineInternals::With(*e_, [](core::Account&, State& s, Prefs&) { s.After = 42; });
  const Boxes before = Now();
  EXPECT_EQ(before.state.Rotated, opened);

  // One hour short of a week: nothing may move or be queued yet.
  clock_.Advance(kWeekMs - 3'600'000);
  EngineInternals::MaybeRotate(*e_);
  EXPECT_TRUE(Now().old.empty());
  EXPECT_EQ(e_->Pending(), 0);

  // Exactly one week after opening, so the limit itself already counts as due.
  clock_.Set(opened + kWeekMs);
  EngineInternals::MaybeRotate(*e_);
  const Boxes after = Now();
  ASSERT_EQ(after.old.size(), 1u);
  EXPECT_TRUE(ConstantTimeEqual(after.old[0].Secret.view(), before.current.view()));
  // Until is in seconds while Rotated is in milliseconds; 604800 is one more week of reading the
  // old mailbox.
  EXPECT_EQ(after.old[0].Until, clock_.NowSeconds().count() + 604'800);
  EXPECT_FALSE(ConstantTimeEqual(after.current.view(), before.current.view()));
  // The cursor moves with its mailbox: 42 goes to the old one's entry and the new mailbox starts
  // at 0.
  EXPECT_EQ(after.state.After, 0);
  EXPECT_EQ(after.state.OldAfter, (std::map<std::string, int64_t>{{Key(before.current), 42}}));
  EXPECT_EQ(after.state.Rotated, clock_.Now().count());
  // The new mailbox is open on the relay, and Bob learns its address.
  EXPECT_TRUE(relay_.server().mailboxes().Contents(core::BoxAddr(after.current.view())).has_value());
  auto bodies = BobGets();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].T, "box");
  ASSERT_TRUE(bodies[0].Box);
  EXPECT_EQ(bodies[0].Box->Addr, core::BoxAddr(after.current.view()));

  // Once only.
  EngineInternals::MaybeRotate(*e_);
  EXPECT_EQ(Now().old.size(), 1u);
  EXPECT_EQ(e_->Pending(), 1);

  // Stored.
  e_->Close();
  e_ = Open();
  const Boxes stored = Now();
  EXPECT_TRUE(ConstantTimeEqual(stored.current.view(), after.current.view()));
  EXPECT_EQ(stored.old.size(), 1u);
  EXPECT_EQ(stored.state.OldAfter, after.state.OldAfter);
  EXPECT_EQ(stored.state.Rotated, after.state.Rotated);
}

TEST_F(RotationTest, FailedOpeningLeavesTheAccountAsItWas) {
  const Boxes before = Now();
  clock_.Advance(kWeekMs);
  // The relay refuses to open the new mailbox. The account may switch only after that opening
  // succeeds, or its contacts would be sent to an address that does not exist.
  relay_.faults().Force({.path = "/v1/box/open"}, {.status = 500});
  EngineInternals::MaybeRotate(*e_);
  const Boxes after = Now();
  EXPECT_TRUE(ConstantTimeEqual(after.current.view(), before.current.view()));
  EXPECT_TRUE(after.old.empty());
  EXPECT_TRUE(after.state.OldAfter.empty());
  // The unchanged time keeps the rotation due, so the next call tries at once and does not wait
  // another week.
  EXPECT_EQ(after.state.Rotated, before.state.Rotated);
  EXPECT_EQ(e_->Pending(), 0);
  // The next tick tries again.
  relay_.faults().Clear();
  EngineInternals::MaybeRotate(*e_);
  EXPECT_EQ(Now().old.size(), 1u);
}

TEST_F(RotationTest, NoRotationWithoutContactsOrOnALinkedDevice) {
  const Boxes before = Now();
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.Contacts.clear(); });
  clock_.Advance(8 * kWeekMs);
  EngineInternals::MaybeRotate(*e_);
  EXPECT_TRUE(ConstantTimeEqual(Now().current.view(), before.current.view()));
  EXPECT_TRUE(Now().old.empty());

  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    // With a contact present again and the week long past, the owner bundle alone must hold the
    // rotation back: it marks the account as a linked device.
    a.Contacts.push_back(std::make_shared<core::Contact>());
    a.Owner = core::IDBundle(a);
  });
  EngineInternals::MaybeRotate(*e_);
  EXPECT_TRUE(ConstantTimeEqual(Now().current.view(), before.current.view()));
  EXPECT_TRUE(Now().old.empty());
}

TEST_F(RotationTest, RetiredMailboxIsReadOnScheduleThenClosed) {
  clock_.Set(At(9, 55, 0).count());
  // Makes the rotation due at 9:55:00 sharp, which also fixes the old mailbox's end at 9:55:00 a
  // week later.
  SetRotated(clock_.Now().count() - kWeekMs);
  const Boxes before = Now();
  const Bytes old_addr = core::BoxAddr(before.current.view());
  // Opened by hand, so that Bob's message finds the old mailbox on the relay.
  relay_.OpenBox(store::testing::Box{ToBytes(before.current.view()), old_addr});
  EngineInternals::MaybeRotate(*e_);
  ASSERT_EQ(Now().old.size(), 1u);
  const std::string id = BobSends(old_addr, "в старый ящик");

  // Not at 9:55:00 (five minutes into the hour), nor at 10:10:01.
  const int64_t polls = relay_.Requests("/v1/box/get");
  EngineInternals::PollOldBoxes(*e_);
  clock_.Set(At(10, 10, 1).count());
  EngineInternals::PollOldBoxes(*e_);
  EXPECT_EQ(relay_.Requests("/v1/box/get"), polls);
  EXPECT_EQ(Line(kBob, id), nullptr);

  // The clock goes back one second, to the start of the tenth minute. Nearly seven days are left,
  // so that minute is on the schedule.
  clock_.Set(At(10, 10, 0).count());
  EngineInternals::PollOldBoxes(*e_);
  ASSERT_NE(Line(kBob, id), nullptr);
  EXPECT_EQ(Waiting(old_addr), 0u);  // acknowledged
  const Boxes read = Now();
  // Reading the old mailbox moves its own cursor and leaves the new mailbox's at 0.
  EXPECT_GT(read.state.OldAfter.at(Key(before.current)), 0);
  EXPECT_EQ(read.state.After, 0);

  // A minute after its week the mailbox is closed and forgotten, also when
  // the relay cannot close it.
  const int64_t until_ms = Now().old[0].Until * 1000;
  // At the very second of its end the mailbox is still kept.
  clock_.Set(until_ms);
  EngineInternals::PollOldBoxes(*e_);
  EXPECT_EQ(Now().old.size(), 1u);
  relay_.faults().Force({.path = "/v1/box/close"}, {.status = 500});
  const int64_t closes = relay_.Requests("/v1/box/close");
  // Goes to the start of the next full minute by taking off the seconds already run. The end is at
  // 9:55:00, so 0 is taken off and the clock reads 9:56:00.
  clock_.Set(until_ms + 60'000 - (until_ms / 1000 % 60) * 1000);
  EngineInternals::PollOldBoxes(*e_);
  // One attempt is made and it fails, yet the mailbox and its cursor are dropped; reopening below
  // shows that this was stored.
  EXPECT_EQ(relay_.Requests("/v1/box/close"), closes + 1);
  EXPECT_TRUE(Now().old.empty());
  EXPECT_TRUE(Now().state.OldAfter.empty());
  e_->Close();
  e_ = Open();
  EXPECT_TRUE(Now().old.empty());
  EXPECT_TRUE(Now().state.OldAfter.empty());
}

// The relay holds long polls long enough for the rotation to happen while
// one of the old mailbox is in flight.
class RotationRaceTest : public RotationTest {
 protected:
  // Ten seconds in place of 300 ms, so the poll begun before the move is still held when Bob's
  // message arrives.
  RotationRaceTest() : RotationTest(std::chrono::seconds(10)) {}
};

TEST_F(RotationRaceTest, BatchOfTheOldMailboxAfterTheMoveLosesNothing) {
  const Boxes before = Now();
  const Bytes old_addr = core::BoxAddr(before.current.view());
  Running run(*e_);
  // A poll must have reached the relay before the clock jumps, otherwise there would be none of
  // the old mailbox in flight.
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/box/get") >= 1; }));
  clock_.Advance(kWeekMs);  // the ticker rotates
  ASSERT_TRUE(WaitUntil([&] { return Now().old.size() == 1; }));
  const Secret fresh = Now().current;

  // The poll still running on the old mailbox gets this one.
  const std::string first = BobSends(old_addr, "в старый ящик");
  ASSERT_TRUE(WaitUntil([&] { return Line(kBob, first) != nullptr; }));
  ASSERT_TRUE(WaitUntil([&] { return Waiting(old_addr) == 0; }));
  // The late batch must be booked under the old mailbox. Put into After, its cursor could make the
  // engine skip messages in the new one.
  const int64_t old_cursor = Now().state.OldAfter.at(Key(before.current));
  EXPECT_GT(old_cursor, 0);
  EXPECT_EQ(Now().state.After, 0);

  // The new mailbox is read from its start.
  const std::string second = BobSends(core::BoxAddr(fresh.view()), "в новый ящик");
  ASSERT_TRUE(WaitUntil([&] { return Line(kBob, second) != nullptr; }));
  EXPECT_GT(Now().state.After, 0);
  // The two cursors stay apart in this direction too: reading the new mailbox leaves the old one's
  // unchanged.
  EXPECT_EQ(Now().state.OldAfter.at(Key(before.current)), old_cursor);
  ASSERT_TRUE(run.Stop());
}

}  // namespace
}  // namespace zelvo::engine
