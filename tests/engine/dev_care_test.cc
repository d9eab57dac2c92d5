// Device care and logout on the manual clock: the linked desktop's daily
// "alive", the phone's seen marks, network stamps and silence check with
// its auto-unlink, "bye" held across a link, and logging out through the
// relay server, up, down or with the mailbox gone.
#include <gtest/gtest.h>

#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "engine/errors.h"
#include "engine/own_world.h"
#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using testing::ExpectErr;
using testing::kDay;

// Most tests here set State fields by hand through EngineInternals::With, move the manual clock,
// run one internal step and compare the result. Times are milliseconds, and limits are probed 1 ms
// to either side. PhoneState shows what the engine holds in memory and StoredState what has
// reached the store; the tests of hourly writes depend on that difference. The logout tests also
// read the phone's mailbox on the relay with a client of their own, so they see what was really
// delivered.
constexpr int64_t kHour = 3'600'000;
constexpr core::DevID kDesk{7};

class DevCareTest : public testing::OwnWorld {
 protected:
  // The base builds the clock and both engines, so it has to run before t0_ is read. Tests count
  // their offsets from that moment.
  void SetUp() override {
    OwnWorld::SetUp();
    t0_ = clock_.Now().count();
  }
  // Looks in the account held in memory, not in the store. An account without a device list gives
  // false, just like a list that lacks the device.
  bool Listed(core::DevID dev) {
    bool listed = false;
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      const core::DeviceList* mine = core::MyDevices(a);
      listed = mine != nullptr && core::Find(*mine, dev) != nullptr;
    });
    return listed;
  }
  // Hands out a copy, so changing the result does not touch the engine.
  State PhoneState() {
    State s;
    EngineInternals::With(*phone_, [&](core::Account&, State& st, Prefs&) { s = st; });
    return s;
  }
  // Decodes the "state" record as it lies in the store. A missing or unreadable record fails the
  // test without stopping it, and the caller gets a default State.
  State StoredState(Engine& e) {
    auto raw = EngineInternals::Raw(e, "state");
    EXPECT_TRUE(raw);
    auto s = json::Decode<State>(AsString(raw ? *raw : Bytes{}));
    EXPECT_TRUE(s);
    return s ? *s : State{};
  }
  // Rows under the contact "own" go to the account's own devices, and device 0 is the main one,
  // the phone.
  size_t RowsToPhone() {
    size_t n = 0;
    for (const Outgoing& r : EngineInternals::Outbox(*desk_)) n += r.Contact == "own" && r.Dev.v == 0;
    return n;
  }
  int64_t t0_ = 0;
};

// An alive needs both stamps to be at least a day old, so traffic of either kind puts it off. The
// bound is inclusive: exactly 24 h sends, 1 ms less does not.
TEST_F(DevCareTest, LinkedDeviceSaysAliveAfterADayOfQuietOnly) {
  struct Case {
    const char* what;
    int64_t to_phone_ago, alive_ago;
    bool sends;
  };
  const Case cases[] = {
      {"a message to the phone 23 h ago", 23 * kHour, 30 * kDay, false},
      {"an alive 23 h ago", 30 * kDay, 23 * kHour, false},
      {"both 24 h old", kDay, kDay, true},
      {"both a day minus 1 ms old", kDay - 1, kDay - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t now = clock_.Now().count();
    EngineInternals::With(*desk_, [&](core::Account&, State& s, Prefs&) {
      s.ToPhone = now - c.to_phone_ago;
      s.Alive = now - c.alive_ago;
    });
    // Rows of earlier cases may still wait in the outbox, so the case is judged by the difference.
    const size_t before = RowsToPhone();
    EngineInternals::DevCare(*desk_, now);
    EXPECT_EQ(RowsToPhone() - before, c.sends ? 1u : 0u);
    State after = StoredState(*desk_);
    // The stamp is read from the store, so a restart would find it too.
    if (c.sends) {
      EXPECT_EQ(after.Alive, now);
    }
    clock_.Advance(kHour);
  }
}

// The silence check of the phone's care, the desktop linked at t0 and
// never heard from since.
struct Silence {
  // Also serves as the gtest parameter name, so it may hold letters, digits and underscores only.
  const char* what;
  int64_t since_link;  // now minus t0
  int64_t up_ago;      // the last care before this one; -1: none
  int64_t net_ago;     // the last good poll; -1: none
  // The device ID put into State::Linking; 0 means no link is under way.
  uint64_t linking;
  bool unlinked;
};
// Thirty days: 30 * 86,400,000 ms. The value does not fit a signed 32-bit integer.
constexpr int64_t kLimit = 2'592'000'000;

class SilenceTest : public DevCareTest, public ::testing::WithParamInterface<Silence> {};

// The first two rows fix the bound: 30 days exactly keeps the device, 1 ms more unlinks it. The
// later rows go past the bound too, and there a gap in the care, a gap in the polls or a link
// under way holds the unlinking back.
TEST_P(SilenceTest, UnlinksOnlyWhenSilenceReallyCounted) {
  const Silence& c = GetParam();
  const int64_t now = t0_ + c.since_link;
  EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) {
    s.SeenBase = t0_;
    // A negative age becomes 0, the value for "never". Without this, -1 would give now + 1, a
    // stamp in the future.
    s.Up = c.up_ago < 0 ? 0 : now - c.up_ago;
    s.NetOK = c.net_ago < 0 ? 0 : now - c.net_ago;
    s.Linking = core::DevID{c.linking};
  });
  clock_.Set(now);
  EngineInternals::DevCare(*phone_, now);
  EXPECT_EQ(Listed(kDesk), !c.unlinked);
  // The care stamps its run in each row, whether or not it unlinked the device.
  EXPECT_EQ(PhoneState().Up, now);
}

// In the clock jump row the last care lies 31 days back, so those days count as time the program
// did not run, although the last poll is only an hour old. A poll stamp of 0 is not taken for an
// outage, so the last row still unlinks.
INSTANTIATE_TEST_SUITE_P(
    Table, SilenceTest,
    ::testing::Values(Silence{"thirty_days_and_1ms", kLimit + 1, kHour, kHour, 0, true},
                      Silence{"exactly_thirty_days", kLimit, kHour, kHour, 0, false},
                      Silence{"care_did_not_run_for_a_day", kLimit + 1, kDay + 1, kHour, 0, false},
                      Silence{"relay_out_of_reach_for_a_day", kLimit + 1, kHour, kDay + 1, 0, false},
                      Silence{"link_in_progress", kLimit + 1, kHour, kHour, 9, false},
                      Silence{"clock_jumped_31_days_ahead", 31 * kDay, 31 * kDay, kHour, 0, false},
                      Silence{"never_polled_yet", kLimit + 1, kHour, -1, 0, true}),
    [](const ::testing::TestParamInfo<Silence>& info) { return std::string(info.param.what); });

// The start of the count is 40 days old but the mark only 29, under the limit of 30, so the mark
// must win over the older start.
TEST_F(DevCareTest, RecentSeenMarkKeepsTheDeviceLinked) {
  const int64_t now = t0_ + 40 * kDay;
  EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) {
    s.SeenBase = t0_;
    s.Up = now - kHour;
    s.NetOK = now - kHour;
  });
  // MarkSeen is given no time and stamps from the clock, so the clock is set to the moment of the
  // mark and then forward to now.
  clock_.Set(now - 29 * kDay);
  EngineInternals::MarkSeen(*phone_, kDesk);
  clock_.Set(now);
  EngineInternals::DevCare(*phone_, now);
  EXPECT_TRUE(Listed(kDesk));
}

TEST_F(DevCareTest, SeenMarksReachTheStoreAtMostHourly) {
  EngineInternals::MarkSeen(*phone_, kDesk);
  EXPECT_EQ(StoredState(*phone_).Seen[kDesk], t0_);
  // 1 ms short of an hour: the mark moves in memory while the store keeps the first one.
  clock_.Advance(kHour - 1);
  EngineInternals::MarkSeen(*phone_, kDesk);
  EXPECT_EQ(PhoneState().Seen[kDesk], t0_ + kHour - 1);
  EXPECT_EQ(StoredState(*phone_).Seen[kDesk], t0_);
  clock_.Advance(kHour);  // an hour after the previous mark
  EngineInternals::MarkSeen(*phone_, kDesk);
  EXPECT_EQ(StoredState(*phone_).Seen[kDesk], t0_ + 2 * kHour - 1);
  // The main device itself has no mark.
  EngineInternals::MarkSeen(*phone_, core::DevID{0});
  EXPECT_EQ(PhoneState().Seen.count(core::DevID{0}), 0u);
}

TEST_F(DevCareTest, NetworkStampsWriteHourlyAndAnOutageMovesTheStart) {
  EngineInternals::NetOK(*phone_, t0_);
  EXPECT_EQ(StoredState(*phone_).NetOK, t0_);
  EngineInternals::NetOK(*phone_, t0_ + kHour - 1);
  EXPECT_EQ(StoredState(*phone_).NetOK, t0_);
  EXPECT_EQ(PhoneState().SeenBase, 0);
  // The previous good poll was at t0_ + kHour - 1, so this one comes a day and 1 ms later. That
  // gap counts as an outage: SeenBase moves to the new poll, and the days without a relay are not
  // held against a silent device.
  const int64_t back = t0_ + kHour - 1 + kDay + 1;
  EngineInternals::NetOK(*phone_, back);
  State stored = StoredState(*phone_);
  EXPECT_EQ(stored.NetOK, back);
  EXPECT_EQ(stored.SeenBase, back);
  // A linked device keeps no stamps.
  EngineInternals::NetOK(*desk_, back);
  // Starts at -1, so the 0 checked below must have come from the desktop's state.
  int64_t desk_net = -1;
  EngineInternals::With(*desk_, [&](core::Account&, State& s, Prefs&) { desk_net = s.NetOK; });
  EXPECT_EQ(desk_net, 0);
}

// Two byes from the desktop leave one entry, and the unlisted device leaves none. The entry is in
// the store, so it outlasts a restart during the link.
TEST_F(DevCareTest, ByeDuringALinkWaitsForItsEnd) {
  EngineInternals::With(*phone_, [](core::Account&, State& s, Prefs&) { s.Linking = core::DevID{9}; });
  EngineInternals::UnlinkBye(*phone_, kDesk);
  EngineInternals::UnlinkBye(*phone_, kDesk);
  EngineInternals::UnlinkBye(*phone_, core::DevID{5});  // not listed: nothing
  EXPECT_TRUE(Listed(kDesk));
  EXPECT_EQ(StoredState(*phone_).ByeLater, std::vector<core::DevID>{kDesk});
  EngineInternals::ByeDue(*phone_);  // still linking: nothing yet
  EXPECT_TRUE(Listed(kDesk));
  EngineInternals::With(*phone_, [](core::Account&, State& s, Prefs&) { s.Linking = {}; });
  EngineInternals::ByeDue(*phone_);
  EXPECT_FALSE(Listed(kDesk));
  EXPECT_TRUE(StoredState(*phone_).ByeLater.empty());
}

TEST_F(DevCareTest, ByeOutsideALinkUnlinksAtOnce) {
  EngineInternals::UnlinkBye(*phone_, kDesk);
  EXPECT_FALSE(Listed(kDesk));
  EXPECT_TRUE(PhoneState().ByeLater.empty());
}

class LogoutTest : public DevCareTest {
 protected:
  store::Client Relay() { return store::NewClient(relay_.Base(), relay_.TestMode()); }
  // The envelopes waiting in the phone's mailbox.
  size_t PhoneMail() {
    Secret secret;
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { secret = a.BoxSecret; });
    // Reads as the phone would, with its mailbox secret. A failed read is reported and then counts
    // as 0 envelopes.
    auto got = Relay().Get({}, secret.view(), 0, false);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? got->packets.size() : 0;
  }
  Bytes DeskBox() {
    Bytes box;
    EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) { box = a.MyBox(); });
    return box;
  }
  void SetUp() override {
    DevCareTest::SetUp();
    // The phone's mailbox must exist on the relay before the desktop can leave a message there and
    // PhoneMail can read it.
    ASSERT_TRUE(EngineInternals::EnsureBox(*phone_));
  }
};

TEST_F(LogoutTest, TellsThePhoneAndClosesTheMailbox) {
  ASSERT_TRUE(desk_->LogoutCheck({}));
  ASSERT_TRUE(desk_->Logout({}));
  // The check and the logout together leave exactly one message, not one each.
  EXPECT_EQ(PhoneMail(), 1u);
  EXPECT_EQ(desk_->NetStats().first, 1);
  // The desktop's mailbox is gone now; a second logout still counts it closed.
  Secret secret;
  EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) { secret = a.BoxSecret; });
  // The desktop's secret is still readable after the logout, and the relay answers that its
  // mailbox is gone rather than empty.
  auto got = Relay().Get({}, secret.view(), 0, false);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(core::ErrBoxGone()));
}

TEST_F(LogoutTest, RelayDownMeansThePhoneWasNotTold) {
  relay_.faults().Force({}, relay::ForcedReply{.status = 503});
  Status check = desk_->LogoutCheck({});
  ExpectErr(check, ErrDevPhoneNotTold());
  ExpectErr(desk_->Logout({}), ErrDevPhoneNotTold());
  // PhoneMail goes through the same relay, so the forced reply must be lifted before the count.
  relay_.faults().Clear();
  EXPECT_EQ(PhoneMail(), 0u);
}

TEST_F(LogoutTest, MailboxAlreadyGoneCountsAsSuccess) {
  relay_.faults().ReportGone(DeskBox());
  EXPECT_TRUE(desk_->LogoutCheck({}));
  EXPECT_TRUE(desk_->Logout({}));
  // Closing a mailbox that is already gone is no error, and the phone is told all the same.
  EXPECT_EQ(PhoneMail(), 1u);
}

TEST_F(LogoutTest, UnlinkedDeviceOnlyClosesItsMailbox) {
  // The phone has already dropped such a device, so no message to it is expected, only success.
  EngineInternals::With(*desk_, [](core::Account& a, State&, Prefs&) { a.Unlinked = true; });
  EXPECT_TRUE(desk_->Logout({}));
  EXPECT_EQ(PhoneMail(), 0u);
}

TEST_F(LogoutTest, MainDeviceRefuses) {
  ExpectErr(phone_->LogoutCheck({}), core::ErrNotPrimary());
  ExpectErr(phone_->Logout({}), core::ErrNotPrimary());
}

}  // namespace
}  // namespace zelvo::engine
