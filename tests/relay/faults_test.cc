// Every fault switch, seen from a client over loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "base/encoding.h"
#include "base/json.h"
#include "relay/relay_fixture.h"
#include "relay/wire.h"

namespace zelvo::relay::testing {
namespace {

// Each test gets its own relay with one mailbox already opened by SetUp. The switches live in that
// relay, so a fault left on in one test cannot reach the next.
class Faults : public ::testing::Test {
 protected:
  RelayFixture fx;
  TestBox box = NewBox();
  FaultSwitches& faults() { return fx.relay().faults(); }
  void SetUp() override { ASSERT_EQ(fx.Open(box).status, 200); }

  // Builds the JSON for one batch entry by hand. Base64url text holds no quotes or backslashes, so
  // it can be pasted between quotes without escaping.
  std::string Item(const TestBox& b, size_t size = 1024) {
    return "{\"addr\":\"" + b.addr_text + "\",\"data\":\"" + Base64Url(AsBytes(Envelope(size, 1))) + "\"}";
  }
  // The right-hand side is worked out before it is appended, so the first item sees an empty
  // string and gets no comma. With no items the body is {"items":[]}.
  HttpReply PutMany(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& i : items) joined += (joined.empty() ? "" : ",") + i;
    return fx.Post("/v1/box/putmany", "{\"items\":[" + joined + "]}");
  }
  // Reads the relay's store directly rather than over HTTP, so a forced reply cannot hide what was
  // really stored. The result is dereferenced unchecked: the mailbox must be open.
  size_t Stored(const TestBox& b) { return fx.relay().mailboxes().Contents(b.addr)->size(); }
};

TEST_F(Faults, ForcedRepliesCarryStatusTextAndRetryAfterAndChangeNothing) {
  struct Case {
    const char* name;
    ForcedReply reply;
    std::string body;
  };
  // The retry text has to come through as given, so "abc" is expected back although it is no
  // number of seconds, and an empty string is expected back as empty.
  const Case cases[] = {
      {"busy with retry", {429, "Слишком часто", "30"}, R"({"error":"Слишком часто"})"},
      {"rate without the text", {429, "slow down", "abc"}, R"({"error":"slow down"})"},
      {"no retry header", {429, "Слишком часто", ""}, R"({"error":"Слишком часто"})"},
      {"too large", {413, "big", ""}, R"({"error":"big"})"},
      {"server error", {500, "", ""}, R"({"error":""})"},
  };
  for (const Case& c : cases) {
    // With times = 1 the put in the same round uses the switch up, so cases do not pile up and the
    // plain put after the loop reaches the mailbox.
    faults().Force({.path = "/v1/box/put", .box = box.addr, .times = 1}, c.reply);
    HttpReply r = fx.Put(box, Envelope(1024, 1));
    EXPECT_EQ(r.status, c.reply.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.retry_after, c.reply.retry_after) << c.name;
    EXPECT_EQ(Stored(box), 0u) << c.name;
  }
  // Each fired once; the next put goes through.
  EXPECT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
}

TEST_F(Faults, ASwitchForOneMailboxLeavesOthersAlone) {
  TestBox other = NewBox();
  ASSERT_EQ(fx.Open(other).status, 200);
  // No times is given here, so the switch holds until Clear(). The two gets below show that the
  // first one does not use it up.
  faults().Force({.path = "/v1/box/get", .box = box.addr}, {500, "down", ""});
  EXPECT_EQ(fx.Get(box, 0, false).status, 500);
  EXPECT_EQ(fx.Get(box, 0, false).status, 500);
  EXPECT_EQ(fx.Get(other, 0, false).status, 200);
  faults().Clear();
  EXPECT_EQ(fx.Get(box, 0, false).status, 200);
}

// Builds its own relay because the hold time is an option set at construction, and it has to be
// well above the 300 ms delay.
TEST(FaultDelay, ADelayedPutIsCarriedOutAfterTheDelay) {
  RelayOptions options;
  options.hold = std::chrono::seconds(10);  // the long poll below ends when the put lands
  RelayFixture fx(options);
  TestBox box = NewBox();
  ASSERT_EQ(fx.Open(box).status, 200);
  fx.relay().faults().Delay({.path = "/v1/box/put", .times = 1}, std::chrono::milliseconds(300));
  auto client = fx.NewClient();
  // 50 ms is well under the 300 ms delay, so this client gives up while the relay is still holding
  // the put back.
  client->set_read_timeout(std::chrono::milliseconds(50));
  auto r = client->Post("/v1/box/put",
                        "{\"addr\":\"" + box.addr_text + "\",\"data\":\"" + Base64Url(Bytes(1024, 1)) + "\"}",
                        "application/json");
  EXPECT_FALSE(r);  // the client's short time-out passed first
  // Waiting is needed since the put lands roughly 250 ms after its sender left. Had the relay
  // dropped it along with the connection, the poll would run out its 10 seconds and return an
  // empty list.
  auto got = json::Decode<GetReply>(fx.Get(box, 0, true).body);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->msgs.size(), 1u);
}

TEST_F(Faults, CutMidBodyLeavesTheClientWithoutAReply) {
  ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
  // One cut only, so the same get succeeds right afterwards and shows that the mailbox itself was
  // unharmed.
  faults().CutMidBody({.path = "/v1/box/get", .times = 1});
  HttpReply cut = fx.Get(box, 0, false);
  EXPECT_EQ(cut.status, 0);  // headers came, the body did not complete
  EXPECT_EQ(fx.Get(box, 0, false).status, 200);
}

TEST_F(Faults, DisabledBatchAnswersABare404) {
  faults().DisableBatch();
  HttpReply r = PutMany({Item(box)});
  EXPECT_EQ(r.status, 404);
  // A missing mailbox also answers 404, so the text is what tells the two apart. A client that
  // mixed them up would take a relay without batch support for a lost mailbox.
  EXPECT_NE(r.body, R"({"error":"Ящик не найден"})");
  EXPECT_TRUE(r.body.starts_with("{\"error\":"));
  EXPECT_EQ(Stored(box), 0u);
  EXPECT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);  // single puts still work
}

TEST_F(Faults, ForcedItemStatusesAndBatchReplies) {
  TestBox other = NewBox();
  ASSERT_EQ(fx.Open(other).status, 200);
  // The status is tied to the address, not to a place in the list: box, other, box gives 200, 429,
  // 200, and the two normal items are still stored.
  faults().ForceItemStatus(other.addr, 429);
  HttpReply r = PutMany({Item(box), Item(other), Item(box)});
  EXPECT_EQ(r.body, R"({"res":[200,429,200]})");
  EXPECT_EQ(Stored(box), 2u);
  EXPECT_EQ(Stored(other), 0u);

  // The list replaces the whole reply, whatever was sent: three items get two statuses back.
  // Nothing is stored either, so the count stays at the 2 from the first batch.
  faults().ForceBatchReply({200, 404});
  EXPECT_EQ(PutMany({Item(box), Item(box), Item(box)}).body, R"({"res":[200,404]})");
  EXPECT_EQ(Stored(box), 2u);
}

TEST_F(Faults, ALiveMailboxReportedGone) {
  ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
  faults().ReportGone(box.addr);
  // Items in a braced list are evaluated left to right, so get, put and ack have all been answered
  // before the first check runs.
  for (const HttpReply& r : {fx.Get(box, 0, false), fx.Put(box, Envelope(1024, 1)), fx.Ack(box, 5)}) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Ящик не найден"})");
  }
  // In a batch the same fault shows up as the item's own status instead of the mailbox-gone text.
  EXPECT_EQ(PutMany({Item(box)}).body, R"({"res":[404]})");
  EXPECT_EQ(Stored(box), 1u);  // still there, untouched
  faults().ReportGone(box.addr, false);
  EXPECT_EQ(fx.Get(box, 0, false).status, 200);
}

TEST_F(Faults, RenumberingStartsTheMailboxAgainFrom1) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
  auto before = json::Decode<GetReply>(fx.Get(box, 0, false).body);
  ASSERT_TRUE(before);
  ASSERT_EQ(fx.Ack(box, before->msgs[0].id).status, 200);
  // Three puts less one acknowledged leave two messages, which become 1 and 2. The put that
  // follows must carry on from there and get 3.
  ASSERT_EQ(fx.relay().mailboxes().Renumber(box.addr), BoxStatus::kOk);
  ASSERT_EQ(fx.Put(box, Envelope(1024, 2)).status, 200);
  auto after = json::Decode<GetReply>(fx.Get(box, 0, false).body);
  ASSERT_TRUE(after);
  std::vector<int64_t> ids;
  for (const auto& m : after->msgs) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(Faults, LyingLast) {
  ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
  // An honest reply to after = 7 has a last of at least 7. The switch makes it go backwards to 0,
  // and nullopt below takes the lie away again.
  faults().LieLast(box.addr, 0);
  auto got = json::Decode<GetReply>(fx.Get(box, 7, false).body);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->last, 0);
  faults().LieLast(box.addr, std::nullopt);
  EXPECT_EQ(json::Decode<GetReply>(fx.Get(box, 7, false).body)->last, 7);
}

TEST_F(Faults, RequestsAreCountedPerPath) {
  fx.relay().ResetRequestCounts();
  fx.Put(box, Envelope(1024, 1));
  // 1000 is not an accepted envelope size, so this put is refused, yet it still counts: the total
  // for the path is 2. An unknown path is counted under its own name as well.
  fx.Put(box, Envelope(1000, 1));
  fx.Get(box, 0, false);
  fx.GetPath("/nowhere");
  EXPECT_EQ(fx.relay().RequestCount("/v1/box/put"), 2);
  EXPECT_EQ(fx.relay().RequestCount("/v1/box/get"), 1);
  EXPECT_EQ(fx.relay().RequestCount("/v1/box/putmany"), 0);
  EXPECT_EQ(fx.relay().RequestCount("/nowhere"), 1);
}

}  // namespace
}  // namespace zelvo::relay::testing
