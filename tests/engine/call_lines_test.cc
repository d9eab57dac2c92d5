// One-to-one calls on Alice's desktop, whose phone is an account in memory:
// the end of a call (log entry, merged call line, record to the phone), the
// notice that a call was answered here, and call records from the phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/account/sync.h"
#include "core/devices/world.h"
#include "core/ids.h"
#include "engine/engine_world.h"

namespace zelvo::engine {
namespace {

using testing::EngineWorld;
using testing::kOnlyInGroup;

struct Signal {
  std::string contact;
  core::CallSig sig;
};

class CallLinesTest : public EngineWorld {
 protected:
  void SetUp() override {
    clock_.Set(w_.now.count() + 1'000);
    const Bytes bob_sign = core::IDBundle(w_.bp).Sign;
    for (const auto& c : w_.ad.Contacts) {
      if (c->Peer.Sign == bob_sign) bob_ = c->ID;
    }
    ASSERT_FALSE(bob_.empty());
    e_ = Open();
    ASSERT_TRUE(e_);
    EngineInternals::With(*e_, [&](core::Account& acc, State&, Prefs&) {
      acc = std::move(w_.ad);
      auto only = std::make_shared<core::Contact>();
      only->ID = kOnlyInGroup;
      only->Group = true;
      only->Peer.Sign = Bytes(32, 0x42);
      acc.Contacts.push_back(only);
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
    e_->OnCall = [this](const Contact& c, const core::CallSig& sig) {
      EXPECT_FALSE(EngineInternals::LockHeldHere(*e_));
      std::lock_guard lock(mu_);
      signals_.push_back({c.ID, sig});
    };
  }

  // The call records the desktop queued for the phone since the last call,
  // as the phone opens them, with their rows' expiry.
  std::vector<std::pair<core::Sync, int64_t>> PhoneGets() {
    std::vector<std::pair<core::Sync, int64_t>> got;
    for (const Outgoing& r : EngineInternals::Outbox(*e_)) {
      if (r.Contact != "own" || !opened_.insert(r.ID).second) continue;
      core::Opened o = core::Open(w_.ap, w_.steps, r.Env, clock_.Now());
      EXPECT_TRUE(o.ok()) << o.error->Message();
      if (o.ok() && o.body.Sync) got.emplace_back(*o.body.Sync, r.Until);
    }
    return got;
  }
  // The phone sends a "call" record about `peer` with body time `at`; the
  // desktop receives it. False when it gave no callback (it was refused).
  bool FromPhone(const Bytes& peer, const std::string& call_id, const core::CallNote& note, int64_t at) {
    core::Body b = core::NewBody("sync", UnixMillis(at));
    core::Sync s;
    s.Op = "call";
    s.Peer = peer;
    s.Ref = call_id;
    s.Call = note;
    b.Sync = s;
    Result<Bytes> env = core::SealTo(w_.ap, *w_.ap.Own, core::DevID{7}, clock_.Now(), b);
    EXPECT_TRUE(env) << env.error().Message();
    return env && EngineInternals::Receive(*e_, *env);
  }
  std::vector<core::Msg> Calls(const std::string& chat) {
    std::vector<core::Msg> calls;
    for (core::Msg& m : EngineInternals::Messages(*e_, chat)) {
      if (m.Call) calls.push_back(std::move(m));
    }
    return calls;
  }
  std::vector<Signal> Signals() {
    std::lock_guard lock(mu_);
    return signals_;
  }
  Bytes BobSign() const { return core::IDBundle(w_.bp).Sign; }

  core::testing::World w_;
  std::string bob_;
  std::unique_ptr<Engine> e_;
  std::set<std::string> opened_;
  std::mutex mu_;
  std::vector<Signal> signals_;
};

TEST_F(CallLinesTest, ResultWordsInTableOrder) {
  struct Case {
    bool missed, out;
    const char* why;
    const char* res;
  };
  const Case cases[] = {
      {false, true, "hangup", "answered"}, {false, false, "", "answered"},
      {true, true, "busy", "busy"},        {true, false, "busy", "busy"},
      {true, true, "reject", "rejected"},  {true, false, "reject", "rejected"},
      {true, true, "cancel", "canceled"},  {true, true, "hangup", "noanswer"},
      {true, true, "", "noanswer"},        {true, false, "cancel", "missed"},
      {true, false, "", "missed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + (c.out ? " out" : " in") + (c.missed ? " missed" : ""));
    const std::string id = core::NewID();
    e_->CallEnded(bob_, id, core::CallNote{.Kind = "audio", .Missed = c.missed, .Out = c.out, .Why = c.why});
    const CallEntry last = EngineInternals::CallEntries(*e_).back();
    EXPECT_EQ(last.ID, id);
    EXPECT_EQ(last.Res, c.res);
    EXPECT_EQ(last.Out, c.out);
  }
}

TEST_F(CallLinesTest, KindsAndStartTimes) {
  struct Case {
    const char* kind;
    int64_t start;  // relative to now; 0: not given
    int64_t dur;
    const char* want_kind;
    int64_t want_start;  // relative to now
  };
  const Case cases[] = {
      {"video", 0, 30, "video", -30'000},     {"Video", -5'000, 3, "audio", -5'000},
      {"", 60'000, 2, "audio", -2'000},       {"screen", 1, 0, "audio", 0},
      {"audio", -1, 1, "audio", -1},          {"video", 0, -4, "video", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    clock_.Advance(10'000);
    const int64_t now = clock_.Now().count();
    const std::string id = core::NewID();
    e_->CallEndedAt(bob_, id, c.start == 0 ? 0 : now + c.start, core::CallNote{.Kind = c.kind, .Dur = c.dur});
    const CallEntry entry = EngineInternals::CallEntries(*e_).back();
    EXPECT_EQ(entry.Kind, c.want_kind);
    EXPECT_EQ(entry.At, now + c.want_start);
    EXPECT_EQ(entry.Dur, std::max<int64_t>(c.dur, 0));
    const core::Msg line = Calls(bob_).back();
    EXPECT_EQ(line.ID, id);
    EXPECT_EQ(line.At, now);  // the line carries the current time
    EXPECT_EQ(line.Call->Kind, c.want_kind);
    EXPECT_FALSE(line.Mine);
    EXPECT_TRUE(line.Text.empty());
    auto got = PhoneGets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.Op, "call");
    EXPECT_EQ(got[0].first.Ref, id);
    EXPECT_EQ(got[0].first.Peer, BobSign());
    EXPECT_EQ(got[0].first.Call, *line.Call);
    EXPECT_EQ(got[0].second, 0);  // no expiry
  }
  // The line was stored and the pages told, once per call.
  e_->Close();
  e_ = Open();
  EXPECT_EQ(Calls(bob_).size(), std::size(cases));
  EXPECT_EQ(host_.Changes(), std::vector<std::string>(std::size(cases), bob_));
}

TEST_F(CallLinesTest, LineMergeRule) {
  const core::CallNote missed{.Kind = "audio", .Missed = true, .Why = "cancel"};
  const core::CallNote talked5{.Kind = "video", .Dur = 5, .Why = "hangup"};
  const core::CallNote talked9{.Kind = "audio", .Dur = 9, .Why = "other"};
  struct Case {
    const char* name;
    core::CallNote first, second, want;
  };
  const Case cases[] = {
      {"a missed note never changes a line", talked5, missed, talked5},
      {"a connected note replaces a missed line", missed, talked5, talked5},
      {"the longer talk time wins", talked5, talked9, core::CallNote{.Kind = "video", .Dur = 9, .Why = "hangup"}},
      {"a shorter talk time changes nothing", talked9, talked5, talked9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = core::NewID();
    e_->CallEnded(bob_, id, c.first);
    const int64_t first_at = clock_.Now().count();
    clock_.Advance(1'000);
    e_->CallEnded(bob_, id, c.second);
    const core::Msg line = Calls(bob_).back();
    EXPECT_EQ(line.ID, id);
    EXPECT_EQ(line.At, first_at);
    EXPECT_EQ(*line.Call, c.want);
  }
  EXPECT_EQ(Calls(bob_).size(), std::size(cases));
  // A line of that ID without a call note stays as it is.
  const std::string id = core::NewID();
  core::Msg text;
  text.ID = id;
  text.Text = "привет";
  EngineInternals::AddLine(*e_, bob_, text);
  e_->CallEnded(bob_, id, talked5);
  EXPECT_EQ(Calls(bob_).size(), std::size(cases));
}

TEST_F(CallLinesTest, GroupOnlyContactGetsALineAndARecordButNoLogEntry) {
  const std::string id = core::NewID();
  e_->CallEnded(kOnlyInGroup, id, core::CallNote{.Kind = "audio", .Missed = true});
  EXPECT_TRUE(EngineInternals::CallEntries(*e_).empty());
  ASSERT_EQ(Calls(kOnlyInGroup).size(), 1u);
  auto got = PhoneGets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first.Ref, id);
  EXPECT_EQ(got[0].first.Peer, Bytes(32, 0x42));
}

TEST_F(CallLinesTest, AnsweredHereTellsOnlyTheOtherDevices) {
  const std::string id = core::NewID();
  e_->CallAnswered(bob_, id, "screen");
  auto got = PhoneGets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first.Ref, id);
  EXPECT_EQ(got[0].first.Peer, BobSign());
  EXPECT_EQ(got[0].first.Call, (core::CallNote{.Kind = "audio", .Why = "answered"}));
  EXPECT_EQ(got[0].second, clock_.Now().count() + kAnsweredSyncMs);
  EXPECT_TRUE(Calls(bob_).empty());
  EXPECT_TRUE(EngineInternals::CallEntries(*e_).empty());
  EXPECT_TRUE(host_.Changes().empty());

  // A hidden chat tells nobody.
  ASSERT_TRUE(EngineInternals::SetCP(*e_, bob_, [](ChatPrefs& c) { c.Hidden = true; }));
  e_->CallAnswered(bob_, core::NewID(), "video");
  e_->CallEnded(bob_, core::NewID(), core::CallNote{.Kind = "video", .Dur = 1});
  EXPECT_TRUE(PhoneGets().empty());
}

TEST_F(CallLinesTest, RecordsFromThePhone) {
  const int64_t now = clock_.Now().count();
  const core::CallNote answered{.Kind = "video", .Why = "answered"};
  const core::CallNote ended{.Kind = "video", .Dur = 61, .Why = "hangup"};

  // Answered on the phone: no line, but the ringing stops here.
  const std::string id = core::NewID();
  ASSERT_TRUE(FromPhone(BobSign(), id, answered, now - 2'000));
  EXPECT_TRUE(Calls(bob_).empty());
  auto signals = Signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].contact, bob_);
  EXPECT_EQ(signals[0].sig.ID, id);
  EXPECT_EQ(signals[0].sig.Op, "elsewhere");
  EXPECT_EQ(signals[0].sig.Kind, "video");
  EXPECT_EQ(signals[0].sig.Reason, "answered");
  // Bob's chat, then the list: any chat may have changed.
  EXPECT_EQ(host_.Changes(), (std::vector<std::string>{bob_, ""}));

  // The end: the line at the phone's body time, which lies in the past.
  ASSERT_TRUE(FromPhone(BobSign(), id, ended, now - 1'000));
  auto calls = Calls(bob_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].At, now - 1'000);
  EXPECT_EQ(*calls[0].Call, ended);
  EXPECT_EQ(Signals().back().sig.Reason, "hangup");
  // A body time after now gives the line the desktop's time.
  const std::string later = core::NewID();
  ASSERT_TRUE(FromPhone(BobSign(), later, ended, now + 5'000));
  EXPECT_EQ(Calls(bob_).back().ID, later);
  EXPECT_EQ(Calls(bob_).back().At, now);
  // Calls taken elsewhere are never logged here.
  EXPECT_TRUE(EngineInternals::CallEntries(*e_).empty());

  // A group-only contact, an unknown one and a hidden chat: nothing but
  // the list notice every own-device body gives.
  const size_t before = Signals().size();
  auto chat_changes = [&] {
    const std::vector<std::string> all = host_.Changes();
    return std::count_if(all.begin(), all.end(), [](const std::string& k) { return !k.empty(); });
  };
  const auto changes = chat_changes();
  EXPECT_TRUE(FromPhone(Bytes(32, 0x42), core::NewID(), ended, now));
  EXPECT_TRUE(FromPhone(Bytes(32, 0x17), core::NewID(), ended, now));
  ASSERT_TRUE(EngineInternals::SetCP(*e_, bob_, [](ChatPrefs& c) { c.Hidden = true; }));
  EXPECT_TRUE(FromPhone(BobSign(), core::NewID(), ended, now));
  EXPECT_TRUE(FromPhone(BobSign(), core::NewID(), answered, now));
  EXPECT_EQ(Signals().size(), before);
  EXPECT_EQ(chat_changes(), changes);
  EXPECT_TRUE(Calls(kOnlyInGroup).empty());
  EXPECT_EQ(Calls(bob_).size(), 2u);
}

}  // namespace
}  // namespace zelvo::engine
