// The send loop's passes against the relay server: batches, single puts,
// refusals, pauses, ageing rows and the settling of message states.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/engine_world.h"
#include "engine/wire/send_pass.h"
#include "store/relay_errors.h"

namespace zelvo::engine {
namespace {

using store::testing::Box;
using store::testing::Envelope;
using store::testing::NewBox;
using testing::EngineWorld;

constexpr char kPeer[] = "00000000000000a1";

TEST(SendPacingTest, BackoffDoublesUpToItsCap) {
  std::vector<int64_t> waits;
  milliseconds b = kSendWait;
  for (int i = 0; i < 9; ++i) {
    waits.push_back(b.count() / 1000);
    b = NextBackoff(b);
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 64, 64, 64}));
}

TEST(SendPacingTest, RelayPauses) {
  struct Case {
    const char* name;
    Error err;
    std::optional<int64_t> want_ms;
  };
  const Case cases[] = {
      {"busy without Retry-After", Error(std::make_shared<store::RateError>(std::chrono::seconds(0), true)), 5'000},
      {"busy 30 s", Error(std::make_shared<store::RateError>(std::chrono::seconds(30), true)), 30'000},
      {"busy 300 s", Error(std::make_shared<store::RateError>(std::chrono::seconds(300), true)), 60'000},
      {"not busy", Error(std::make_shared<store::RateError>(std::chrono::seconds(30), false)), std::nullopt},
      {"another error", core::ErrNoBox(), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = RatePause(c.err);
    EXPECT_EQ(got.has_value(), c.want_ms.has_value()) << c.name;
    if (got && c.want_ms) {
      EXPECT_EQ(got->count(), *c.want_ms) << c.name;
    }
  }
}

class SendTest : public EngineWorld {
 protected:
  void SetUp() override {
    e_ = Open();
    ASSERT_TRUE(e_);
    box_ = NewBox();
    relay_.OpenBox(box_);
    EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) {
      auto c = std::make_shared<core::Contact>();
      c->ID = kPeer;
      a.Contacts.push_back(c);
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  }

  // A row to `box` settling message `msg` of the peer's chat.
  Outgoing Row(const Box& box, std::string msg = "", size_t size = 1024, core::DevID dev = {}) {
    Outgoing r;
    r.ID = std::to_string(next_++);
    r.Box = box.addr;
    r.Env = Envelope(static_cast<uint8_t>(next_), size);
    r.Contact = kPeer;
    r.Msg = std::move(msg);
    r.At = clock_.Now().count();
    r.Dev = dev;
    return r;
  }
  // A pending line of the peer's chat.
  void Line(const std::string& id, const std::string& chat = kPeer) {
    core::Msg m;
    m.ID = id;
    m.Mine = true;
    m.Text = "x";
    EngineInternals::Chat(*e_, chat).Add(m);
  }
  int64_t StateOf(const std::string& id, const std::string& chat = kPeer) {
    return EngineInternals::Chat(*e_, chat).Find(id)->State;
  }
  size_t Queued(const Box& box) {
    auto contents = relay_.server().mailboxes().Contents(box.addr);
    return contents ? contents->size() : 0;
  }
  SendRound Pass() { return EngineInternals::SendPass(*e_, singles_); }
  // Makes `box` the peer's current mailbox: a gone one then waits out its
  // grace instead of being dropped as a mailbox the peer has left.
  void PeerBox(const Box& box) {
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(kPeer)->Box = box.addr; });
  }

  std::unique_ptr<Engine> e_;
  Box box_;
  store::SinglePuts singles_{clock_};
  int next_ = 1;
};

TEST_F(SendTest, EmptyOutboxPostsNothing) {
  SendRound r = Pass();
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(relay_.Requests("/v1/box/putmany") + relay_.Requests("/v1/box/put"), 0);
}

TEST_F(SendTest, DeliveredRowSettlesItsMessage) {
  Line("m1");
  EngineInternals::AddRows(*e_, {Row(box_, "m1")});
  SendRound r = Pass();
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(Queued(box_), 1u);
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  EXPECT_EQ(StateOf("m1"), core::kSent);
  EXPECT_EQ(EngineInternals::Delivered(*e_), 1);
  EXPECT_EQ(host_.Changes(), std::vector<std::string>{kPeer});
  // Written: a new engine on the store has the settled line and no row.
  e_->Close();
  auto again = Open();
  EXPECT_EQ(EngineInternals::Chat(*again, kPeer).Find("m1")->State, core::kSent);
  EXPECT_TRUE(EngineInternals::Outbox(*again).empty());
}

TEST_F(SendTest, AgeAndExpiry) {
  const int64_t now = clock_.Now().count();
  struct Case {
    const char* msg;
    int64_t at;
    int64_t until;
    bool sent;
    int64_t state;  // of its message afterwards
  };
  const Case cases[] = {
      {"old enough", now - kRowMaxAgeMs, 0, true, core::kSent},
      {"too old", now - kRowMaxAgeMs - 1, 0, false, core::kFailed},
      {"expires now", now, now, true, core::kSent},
      {"expired", now, now - 1, false, core::kQueued},
  };
  for (const Case& c : cases) {
    Line(c.msg);
    Outgoing row = Row(box_, c.msg);
    row.At = c.at;
    row.Until = c.until;
    EngineInternals::AddRows(*e_, {row});
  }
  Pass();
  EXPECT_EQ(Queued(box_), 2u);
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  for (const Case& c : cases) EXPECT_EQ(StateOf(c.msg), c.state) << c.msg;
}

TEST_F(SendTest, BatchSizes) {
  struct Case {
    size_t rows;
    size_t size;
    int64_t batches;
  };
  // 64 rows of 16 KiB fill both limits at once; rows of 1 KiB meet the row
  // limit long before the byte limit.
  const Case cases[] = {{65, 16'384, 2}, {9, 262'144, 3}, {1, 1024, 1}, {65, 1024, 2}, {129, 1024, 3}};
  for (const Case& c : cases) {
    relay_.server().ResetRequestCounts();
    std::vector<Outgoing> rows;
    for (size_t i = 0; i < c.rows; ++i) rows.push_back(Row(box_, "", c.size));
    EngineInternals::AddRows(*e_, rows);
    EXPECT_FALSE(Pass().failed);
    EXPECT_EQ(relay_.Requests("/v1/box/putmany"), c.batches) << c.rows << " × " << c.size;
    EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  }
  EXPECT_EQ(Queued(box_), 269u);
}

// The outbox is written once per posted batch, not once per row; a row
// is never lost from the store, and a delivered one whose removal did not
// reach it is sent again.
TEST_F(SendTest, OutboxWrittenOncePerBatch) {
  std::vector<Outgoing> rows;
  for (int i = 0; i < 65; ++i) rows.push_back(Row(box_, "", 16'384));
  EngineInternals::AddRows(*e_, rows);
  ASSERT_TRUE(EngineInternals::SaveOutbox(*e_));
  // Every outbox write fails and is counted: two batches, two writes.
  disk_->Inject({.op = store::testkit::DiskOp::kWrite, .names = {"outbox"}});
  EXPECT_FALSE(Pass().failed);
  EXPECT_EQ(relay_.Requests("/v1/box/putmany"), 2);
  EXPECT_EQ(disk_->Injected(), 2);
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  EXPECT_EQ(Queued(box_), 65u);

  // As after a crash: the stored outbox still holds every row, and they go
  // again.
  disk_->Heal();
  e_->Close();
  e_ = Open();
  ASSERT_TRUE(e_);
  EXPECT_EQ(EngineInternals::Outbox(*e_).size(), 65u);
  EXPECT_FALSE(Pass().failed);
  EXPECT_EQ(Queued(box_), 130u);

  // A batch whose row fails keeps exactly that row, in memory and stored.
  Box refusing = NewBox();
  relay_.OpenBox(refusing);
  relay_.faults().ForceItemStatus(refusing.addr, 500);
  rows.clear();
  for (int i = 0; i < 64; ++i) rows.push_back(Row(box_));
  rows.push_back(Row(refusing));
  EngineInternals::AddRows(*e_, rows);
  EXPECT_TRUE(Pass().failed);
  e_->Close();
  e_ = Open();
  ASSERT_TRUE(e_);
  const std::vector<Outgoing> left = EngineInternals::Outbox(*e_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, rows.back().ID);
  EXPECT_EQ(Queued(box_), 194u);
}

TEST_F(SendTest, RelayWithoutBatchesGetsSinglePutsForAnHour) {
  relay_.faults().DisableBatch();
  EngineInternals::AddRows(*e_, {Row(box_), Row(box_)});
  EXPECT_FALSE(Pass().failed);
  EXPECT_EQ(relay_.Requests("/v1/box/putmany"), 1);
  EXPECT_EQ(relay_.Requests("/v1/box/put"), 2);
  relay_.faults().DisableBatch(false);
  EngineInternals::AddRows(*e_, {Row(box_)});
  Pass();
  EXPECT_EQ(relay_.Requests("/v1/box/putmany"), 1);
  EXPECT_EQ(relay_.Requests("/v1/box/put"), 3);
  clock_.Advance(store::SinglePuts::kHoldMillis + 1);
  EngineInternals::AddRows(*e_, {Row(box_)});
  Pass();
  EXPECT_EQ(relay_.Requests("/v1/box/putmany"), 2);
  EXPECT_EQ(Queued(box_), 4u);
}

// Per-item results inside a batch, and the same refusals as single puts.
TEST_F(SendTest, MixedResults) {
  for (bool batches : {true, false}) {
    SCOPED_TRACE(batches ? "batch" : "single");
    relay_.faults().DisableBatch(!batches);
    Box missing = NewBox();  // never opened
    PeerBox(missing);
    Line("big");
    Line("lost");
    Line("fine");
    std::vector<Outgoing> rows = {Row(missing, "lost"), Row(missing, "lost"), Row(box_, "big", 2'000),
                                  Row(box_, "fine")};
    EngineInternals::AddRows(*e_, rows);
    const int64_t puts_before = relay_.Requests("/v1/box/put");
    SendRound r = Pass();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pause.count(), 0);
    // The missing mailbox keeps its rows for the next pass; with single
    // puts it is tried once in the pass.
    auto left = EngineInternals::Outbox(*e_);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].Msg, "lost");
    if (!batches) {
      EXPECT_EQ(relay_.Requests("/v1/box/put") - puts_before, 3);
    }
    EXPECT_EQ(StateOf("big"), core::kFailed);  // refused as too large
    EXPECT_EQ(StateOf("fine"), core::kSent);
    EXPECT_EQ(StateOf("lost"), core::kQueued);
    // Once the mailbox exists the rows left go, and their message is sent.
    relay_.OpenBox(missing);
    EXPECT_FALSE(Pass().failed);
    EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
    EXPECT_EQ(StateOf("lost"), core::kSent);
    EngineInternals::Chat(*e_, kPeer).Msgs.clear();
  }
}

TEST_F(SendTest, RatePauses) {
  struct Case {
    relay::ForcedReply reply;
    int64_t pause_ms;
  };
  const Case cases[] = {
      {{.status = 429, .error = "Слишком часто", .retry_after = "0"}, 5'000},
      {{.status = 429, .error = "Слишком часто", .retry_after = "300"}, 60'000},
      {{.status = 429, .error = "", .retry_after = "30"}, 0},
      {{.status = 500}, 0},
  };
  relay_.faults().DisableBatch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_ms);
    relay_.faults().Clear();
    relay_.faults().DisableBatch();
    relay_.faults().Force({.path = "/v1/box/put", .times = 1}, c.reply);
    EngineInternals::AddRows(*e_, {Row(box_), Row(box_)});
    const int64_t before = relay_.Requests("/v1/box/put");
    SendRound r = Pass();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pause.count(), c.pause_ms);
    EXPECT_EQ(relay_.Requests("/v1/box/put") - before, 1);  // the pass stopped
    EXPECT_EQ(EngineInternals::Outbox(*e_).size(), 2u);
    EXPECT_FALSE(Pass().failed);  // the next pass delivers them
    EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
  }
}

TEST_F(SendTest, MessageWithTwoDevices) {
  Box second = NewBox();
  relay_.OpenBox(second);
  relay_.faults().ReportGone(second.addr);
  PeerBox(second);  // device 7 has no route
  struct Case {
    const char* msg;
    bool first_ok;
    int64_t state;
  };
  const Case cases[] = {{"one delivered", true, core::kSent}, {"none delivered", false, core::kQueued}};
  for (const Case& c : cases) {
    Line(c.msg);
    Box first = c.first_ok ? box_ : second;
    EngineInternals::AddRows(*e_, {Row(first, c.msg, 1024, core::DevID{0}), Row(second, c.msg, 1024, core::DevID{7})});
  }
  Pass();
  // Device 7's gone mailbox drops its rows; device 0's gone mailbox waits.
  auto left = EngineInternals::Outbox(*e_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Msg, "none delivered");
  for (const Case& c : cases) EXPECT_EQ(StateOf(c.msg), c.state) << c.msg;
}

// A contact's mailbox reported gone: its rows wait out the grace, are then
// parked, and go again once the contact is heard from.
class BoxGoneTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    PeerBox(box_);
  }
  std::map<core::DevID, int64_t> Marks() {
    std::map<core::DevID, int64_t> marks;
    EngineInternals::With(*e_, [&](core::Account&, State& s, Prefs&) {
      if (auto it = s.Unreach.find(kPeer); it != s.Unreach.end()) marks = it->second;
    });
    return marks;
  }
};

TEST_F(BoxGoneTest, MainMailboxIsParkedAfterTheGraceAndReleasedByADelivery) {
  relay_.faults().ReportGone(box_.addr);
  Line("m");
  Outgoing row = Row(box_, "m");
  row.Part = true;  // another device already has it
  EngineInternals::AddRows(*e_, {row});
  const int64_t t0 = clock_.Now().count();
  Pass();
  EXPECT_EQ(Marks(), (std::map<core::DevID, int64_t>{{core::DevID{0}, t0}}));
  clock_.Advance(kUnreachGraceMs - 1);
  Pass();
  ASSERT_EQ(EngineInternals::Outbox(*e_).size(), 1u);
  EXPECT_FALSE(EngineInternals::Outbox(*e_)[0].Park);
  EXPECT_EQ(StateOf("m"), core::kQueued);

  clock_.Advance(1);
  Pass();
  ASSERT_EQ(EngineInternals::Outbox(*e_).size(), 1u);
  EXPECT_TRUE(EngineInternals::Outbox(*e_)[0].Park);
  // Delivered elsewhere and nothing left to send: the message is sent.
  EXPECT_EQ(StateOf("m"), core::kSent);
  ASSERT_TRUE(testing::WaitUntil([&] {
    auto changes = host_.Changes();
    return std::find(changes.begin(), changes.end(), "") != changes.end();
  }));
  // A parked row is not posted.
  const int64_t puts = relay_.Requests("/v1/box/put") + relay_.Requests("/v1/box/putmany");
  Pass();
  EXPECT_EQ(relay_.Requests("/v1/box/put") + relay_.Requests("/v1/box/putmany"), puts);

  // A delivery to the marked device clears the marks and releases the row.
  relay_.faults().ReportGone(box_.addr, false);
  (void)EngineInternals::TakeKick(*e_);
  EngineInternals::AddRows(*e_, {Row(box_)});
  Pass();
  EXPECT_TRUE(Marks().empty());
  EXPECT_TRUE(EngineInternals::TakeKick(*e_));
  ASSERT_EQ(EngineInternals::Outbox(*e_).size(), 1u);
  EXPECT_FALSE(EngineInternals::Outbox(*e_)[0].Park);
  Pass();
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
}

TEST_F(BoxGoneTest, RowsThatCannotWaitAreDroppedAsFailed) {
  Box old = NewBox();
  relay_.OpenBox(old);
  relay_.faults().ReportGone(old.addr);
  // The peer's device 5 is still reached at `old`.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    core::DeviceList list;
    list.Devs.push_back(core::Device{.ID = core::DevID{5}, .Kind = 2, .Box = old.addr});
    a.ContactByID(kPeer)->Devs = list;
  });
  struct Case {
    const char* name;
    std::string contact;
    core::DevID dev;
  };
  const Case cases[] = {
      {"a device other than the main one", kPeer, core::DevID{5}},
      {"a mailbox the contact has left", kPeer, core::DevID{0}},
      {"a contact that is gone", "00000000000000ff", core::DevID{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line(c.name);
    Outgoing row = Row(old, c.name, 1024, c.dev);
    row.Contact = c.contact;
    EngineInternals::AddRows(*e_, {row});
    Pass();
    EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
    if (c.contact == kPeer) {
      EXPECT_EQ(StateOf(c.name), core::kFailed);
    }
  }
  // Only the device row's mailbox was the contact's: that device is marked.
  EXPECT_EQ(Marks(), (std::map<core::DevID, int64_t>{{core::DevID{5}, clock_.Now().count()}}));
}

TEST_F(SendTest, GroupMessageSentWithItsFirstDelivery) {
  const std::string group = "g" + std::string(32, 'e');
  Line("gm", group);
  Box missing = NewBox();
  PeerBox(missing);
  Outgoing a = Row(box_, "gm");
  a.Chat = group;
  Outgoing b = Row(missing, "gm");
  b.Chat = group;
  EngineInternals::AddRows(*e_, {a, b});
  Pass();
  EXPECT_EQ(StateOf("gm", group), core::kSent);
  EXPECT_EQ(EngineInternals::Outbox(*e_).size(), 1u);
}

TEST_F(SendTest, HeldRows) {
  constexpr char kPending[] = "00000000000000a2";
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    auto c = std::make_shared<core::Contact>();
    c->ID = kPending;
    c->WaitTr = Bytes(32, 1);
    a.Contacts.push_back(c);
  });
  Outgoing gone = Row(box_);
  gone.Contact = "00000000000000ff";
  gone.Hold = true;
  Outgoing waiting = Row(box_);
  waiting.Contact = kPending;
  waiting.Hold = true;
  Outgoing confirmed = Row(box_);
  confirmed.Hold = true;
  confirmed.At = 1;  // released now, so its age counts from now
  EngineInternals::AddRows(*e_, {gone, waiting, confirmed});
  clock_.Advance(10);
  Pass();
  auto left = EngineInternals::Outbox(*e_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, waiting.ID);
  EXPECT_TRUE(left[0].Hold);
  EXPECT_EQ(Queued(box_), 1u);
}

TEST_F(SendTest, PhoneMailboxGoneUnlinksAfterTheGrace) {
  Box phone = NewBox();
  relay_.OpenBox(phone);
  relay_.faults().ReportGone(phone.addr);
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    a.Owner.emplace();
    a.Own = std::make_shared<core::Contact>();
    a.Own->ID = "own";
    a.Own->Box = phone.addr;
  });
  auto to_phone = [&] {
    Outgoing r = Row(phone);
    r.Contact = "own";
    EngineInternals::AddRows(*e_, {r});
    Pass();
  };
  // The relay's word alone is reported as such and marks nothing stored.
  auto stored = [&] {
    bool u = false;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { u = a.Unlinked; });
    return u;
  };
  auto unlinked = [&] { return e_->UnlinkedBy() == UnlinkCause::kBoxGone; };
  to_phone();  // marks
  const int64_t grace = Options().box_gone_grace.count();
  clock_.Advance(grace - 1);
  to_phone();
  EXPECT_FALSE(unlinked());
  // A delivery in between clears the mark.
  relay_.faults().ReportGone(phone.addr, false);
  to_phone();
  relay_.faults().ReportGone(phone.addr);
  clock_.Advance(1);
  to_phone();  // marks again
  EXPECT_FALSE(unlinked());
  clock_.Advance(grace);
  to_phone();
  EXPECT_TRUE(unlinked());
  EXPECT_FALSE(stored());
  EXPECT_FALSE(e_->Unlinked());
  EXPECT_TRUE(host_.WaitUnlinked(1, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace zelvo::engine
