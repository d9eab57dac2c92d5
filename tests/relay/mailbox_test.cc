// Mailboxes over real loopback sockets, plain and over TLS.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/encoding.h"
#include "base/json.h"
#include "relay/relay_fixture.h"
#include "relay/wire.h"

namespace zelvo::relay::testing {
namespace {

constexpr const char* kBoxGone = R"({"error":"Ящик не найден"})";

// Marks the test as failed on a bad reply but still returns, with an empty list. Callers therefore
// assert the size before they index into msgs.
GetReply Messages(const HttpReply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  auto decoded = json::Decode<GetReply>(r.body);
  EXPECT_TRUE(decoded.has_value()) << r.body;
  return decoded.value_or(GetReply{});
}

std::vector<int64_t> Ids(const GetReply& g) {
  std::vector<int64_t> ids;
  for (const auto& m : g.msgs) ids.push_back(m.id);
  return ids;
}

// The parameter picks the transport, false for plain HTTP and true for TLS, so each TEST_P below
// runs once over each.
class MailboxOverTransport : public ::testing::TestWithParam<bool> {
 protected:
  RelayFixture fx{RelayOptions{}, GetParam()};
};

TEST_P(MailboxOverTransport, PutGetAckAndClose) {
  TestBox box = NewBox();
  ASSERT_EQ(fx.Open(box).status, 200);
  for (size_t size : {1024, 16384, 262144}) {
    // The remainder gives each size its own fill byte, 20, 69 and 100, so a mixed-up payload would
    // be noticed.
    HttpReply put = fx.Put(box, Envelope(size, static_cast<uint8_t>(size % 251)));
    ASSERT_EQ(put.status, 200) << put.body;
  }
  EXPECT_EQ(fx.relay().mailboxes().Waiting(box.addr), size_t{3});
  GetReply all = Messages(fx.Get(box, 0, false));
  ASSERT_EQ(all.msgs.size(), 3u);
  EXPECT_LT(all.msgs[0].id, all.msgs[1].id);
  EXPECT_LT(all.msgs[1].id, all.msgs[2].id);
  EXPECT_EQ(all.last, all.msgs[2].id);
  EXPECT_EQ(all.msgs[1].data, Bytes(16384, 16384 % 251));

  // after is exclusive: asking from the first id returns the second and third messages.
  GetReply after_first = Messages(fx.Get(box, all.msgs[0].id, false));
  EXPECT_EQ(Ids(after_first), (std::vector<int64_t>{all.msgs[1].id, all.msgs[2].id}));

  // An acknowledgement is inclusive and covers everything before it, so acknowledging the second
  // message drops the first as well and leaves one.
  ASSERT_EQ(fx.Ack(box, all.msgs[1].id).status, 200);
  GetReply left = Messages(fx.Get(box, 0, false));
  EXPECT_EQ(Ids(left), (std::vector<int64_t>{all.msgs[2].id}));
  EXPECT_EQ(fx.relay().mailboxes().Waiting(box.addr), size_t{1});

  ASSERT_EQ(fx.Close(box).status, 200);
  // A closed mailbox reports no value at all, which is different from an open one with nothing
  // waiting.
  EXPECT_EQ(fx.relay().mailboxes().Waiting(box.addr), std::nullopt);
  // The calls run in the order written. The second Close is refused like the rest, so closing is
  // not idempotent, unlike opening.
  for (const HttpReply& r : {fx.Put(box, Envelope(1024, 1)), fx.Get(box, 0, false), fx.Ack(box, 1), fx.Close(box)}) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kBoxGone);
  }
}

TEST_P(MailboxOverTransport, LongPollWakesOnPut) {
  RelayOptions options;
  options.hold = std::chrono::seconds(20);  // a missed wake-up shows as an empty reply
  RelayFixture slow(options, GetParam());
  TestBox box = NewBox();
  ASSERT_EQ(slow.Open(box).status, 200);
  // launch::async forces a real thread. A deferred call would not start until waiting.get(), after
  // the put, and nothing would be tested. The lambda borrows slow and box, which is fine because
  // the future is destroyed first and waits for the call to end.
  auto waiting = std::async(std::launch::async, [&] { return slow.Get(box, 0, true); });
  // The put may land before the poll starts waiting; either way it must come back.
  ASSERT_EQ(slow.Put(box, Envelope(1024, 7)).status, 200);
  GetReply got = Messages(waiting.get());
  ASSERT_EQ(got.msgs.size(), 1u);
  EXPECT_EQ(got.last, got.msgs[0].id);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, MailboxOverTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

class MailboxTest : public ::testing::Test {
 protected:
  RelayFixture fx;
  TestBox box = NewBox();
  void SetUp() override { ASSERT_EQ(fx.Open(box).status, 200); }
};

TEST_F(MailboxTest, LongPollTimesOutWithEmptyListAndLastEqualToAfter) {
  // With nothing to deliver the reply comes when the hold time runs out. It hands back the
  // caller's own 41, so a client can store last as its next starting point without losing its
  // place.
  GetReply got = Messages(fx.Get(box, 41, true));
  EXPECT_TRUE(got.msgs.empty());
  EXPECT_EQ(got.last, 41);
}

// Polls held long enough that a missed wake-up shows as an empty reply.
class LongPoll : public ::testing::Test {
 protected:
  // Static, as it is called to initialise fx while the fixture object is still being built.
  static RelayOptions LongHold() {
    RelayOptions options;
    options.hold = std::chrono::seconds(20);
    return options;
  }
  RelayFixture fx{LongHold()};
  TestBox box = NewBox();
  void SetUp() override { ASSERT_EQ(fx.Open(box).status, 200); }
};

TEST_F(LongPoll, ClosingTheMailboxAnswersGone) {
  // Either order gives the same answer: a poll that comes after the close finds no mailbox, and
  // one already waiting has to be woken. A missed wake-up would end in a 200 with an empty list.
  auto waiting = std::async(std::launch::async, [&] { return fx.Get(box, 0, true); });
  ASSERT_EQ(fx.Close(box).status, 200);
  HttpReply r = waiting.get();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, kBoxGone);
}

TEST_F(LongPoll, ADroppedPollLosesNothing) {
  {
    // The block ends this client before the put is sent. Its 100 ms time-out is far below the
    // 20-second hold, so the relay may still have the abandoned poll waiting.
    auto impatient = fx.NewClient();
    impatient->set_read_timeout(std::chrono::milliseconds(100));
    auto r = impatient->Post("/v1/box/get", "{\"secret\":\"" + box.secret_text + "\",\"wait\":true}",
                             "application/json");
    EXPECT_FALSE(r);  // the client gave up before the relay answered
  }
  ASSERT_EQ(fx.Put(box, Envelope(1024, 3)).status, 200);
  // Handing a message to a poll must not remove it, since that is the job of the acknowledgement.
  // Otherwise the put could vanish into the dropped poll and this read would come back empty.
  GetReply got = Messages(fx.Get(box, 0, false));
  ASSERT_EQ(got.msgs.size(), 1u);
  EXPECT_EQ(got.msgs[0].data, Bytes(1024, 3));
}

TEST_F(MailboxTest, OpenIsIdempotentAndKeepsMessagesAndNumbering) {
  ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
  ASSERT_EQ(fx.Open(box).status, 200);
  // Asking for an invite mailbox under a secret that is already open is accepted too, and must not
  // start it afresh. The exact step of 1 between the ids shows that neither open touched the
  // numbering.
  ASSERT_EQ(fx.Open(box, /*invite=*/true).status, 200);
  ASSERT_EQ(fx.Put(box, Envelope(1024, 2)).status, 200);
  GetReply got = Messages(fx.Get(box, 0, false));
  ASSERT_EQ(got.msgs.size(), 2u);
  EXPECT_EQ(got.msgs[1].id, got.msgs[0].id + 1);
}

TEST_F(MailboxTest, NumbersAreNeverReusedEvenAfterCloseAndReopen) {
  ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
  ASSERT_EQ(fx.Put(box, Envelope(1024, 2)).status, 200);
  GetReply first = Messages(fx.Get(box, 0, false));
  // Empties the mailbox. The next number has to follow the highest one ever given out, not the
  // highest one still stored, or a client reading from its old last would miss the new message.
  ASSERT_EQ(fx.Ack(box, first.last).status, 200);
  ASSERT_EQ(fx.Put(box, Envelope(1024, 3)).status, 200);
  GetReply second = Messages(fx.Get(box, 0, false));
  ASSERT_EQ(second.msgs.size(), 1u);
  EXPECT_GT(second.msgs[0].id, first.last);

  // Closing discards the mailbox, yet numbering after the reopen must still continue above the old
  // ids, for the same reason.
  ASSERT_EQ(fx.Close(box).status, 200);
  ASSERT_EQ(fx.Open(box).status, 200);
  ASSERT_EQ(fx.Put(box, Envelope(1024, 4)).status, 200);
  GetReply reopened = Messages(fx.Get(box, 0, false));
  ASSERT_EQ(reopened.msgs.size(), 1u);
  EXPECT_GT(reopened.msgs[0].id, second.msgs[0].id);
}

TEST_F(MailboxTest, LastIsNeverBelowAfter) {
  ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
  // 1000 lies beyond the one stored message. Answering with that message's lower id would send the
  // client backwards.
  GetReply got = Messages(fx.Get(box, 1000, false));
  EXPECT_TRUE(got.msgs.empty());
  EXPECT_EQ(got.last, 1000);
}

TEST_F(MailboxTest, OnlyTheThreeEnvelopeSizesAreAccepted) {
  // 1023 and 1025 sit on either side of the smallest size and 262145 just above the largest. 4096
  // lies between two accepted sizes, so a plain range check would wrongly let it in.
  for (size_t size : {1u, 1023u, 1025u, 4096u, 262145u}) {
    HttpReply r = fx.Put(box, Envelope(size, 1));
    EXPECT_EQ(r.status, 413) << size;
    EXPECT_TRUE(r.body.starts_with("{\"error\":")) << r.body;
  }
  EXPECT_TRUE(fx.relay().mailboxes().Contents(box.addr)->empty());
}

TEST_F(MailboxTest, PutToUnknownMailboxAnswersGone) {
  HttpReply r = fx.Put(NewBox(), Envelope(1024, 1));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, kBoxGone);
}

TEST_F(MailboxTest, ReadsAreCappedAt256Messages) {
  // The default put rate has to let 300 puts in a row through, as each must succeed.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(fx.Put(box, Envelope(1024, 1)).status, 200);
  GetReply first = Messages(fx.Get(box, 0, false));
  ASSERT_EQ(first.msgs.size(), 256u);
  // On a capped read last is the id of the 256th message, not the newest in the mailbox. Reading
  // on from it gives the remaining 44; a last taken from the newest message would skip them.
  EXPECT_EQ(first.last, first.msgs.back().id);
  GetReply rest = Messages(fx.Get(box, first.last, false));
  EXPECT_EQ(rest.msgs.size(), 44u);
}

TEST(MailboxBatch, OneStatusPerItemInOrder) {
  RelayFixture fx;
  TestBox a = NewBox(), missing = NewBox();
  ASSERT_EQ(fx.Open(a).status, 200);
  auto item = [](const TestBox& b, size_t size) {
    return "{\"addr\":\"" + b.addr_text + "\",\"data\":\"" + Base64Url(AsBytes(Envelope(size, 9))) + "\"}";
  };
  // A missing mailbox or a wrong size costs just that item its place: the batch still answers 200,
  // with one status per item in the order sent, and the two good ones are stored.
  HttpReply r = fx.Post("/v1/box/putmany",
                        "{\"items\":[" + item(a, 1024) + "," + item(missing, 1024) + "," + item(a, 1000) + "," +
                            item(a, 16384) + "]}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"res":[200,404,413,200]})");
  EXPECT_EQ(fx.relay().mailboxes().Contents(a.addr)->size(), 2u);
}

TEST(MailboxBatch, TakesSixtyFourEnvelopesAndOneLargeOne) {
  RelayFixture fx;
  TestBox a = NewBox();
  ASSERT_EQ(fx.Open(a).status, 200);
  std::string items;
  // The payloads add up to 64 * 16384 + 262144 = 1310720 bytes, about 1.75 million characters in
  // base64url. The body limit must leave room for that.
  for (int i = 0; i < 64; ++i) {
    items += "{\"addr\":\"" + a.addr_text + "\",\"data\":\"" + Base64Url(AsBytes(Envelope(16384, 1))) + "\"},";
  }
  // The large item goes last and without a comma, which closes the list that the loop left open.
  items += "{\"addr\":\"" + a.addr_text + "\",\"data\":\"" + Base64Url(AsBytes(Envelope(262144, 2))) + "\"}";
  HttpReply r = fx.Post("/v1/box/putmany", "{\"items\":[" + items + "]}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto res = json::Decode<PutManyReply>(r.body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->res, std::vector<int>(65, 200));
}

TEST(MailboxRate, PutsBeyondTheRateAnswer429WithTextAndRetryAfter) {
  RelayOptions options;
  // The burst covers two puts. The third needs one whole put's worth of allowance, which takes 1 /
  // 0.5 = 2 seconds, hence the Retry-After of "2". The little that refills between the puts must
  // not turn this into "1".
  options.mailboxes.put_rate = {.per_second = 0.5, .burst = 2};
  RelayFixture fx(options);
  TestBox a = NewBox();
  ASSERT_EQ(fx.Open(a).status, 200);
  ASSERT_EQ(fx.Put(a, Envelope(1024, 1)).status, 200);
  ASSERT_EQ(fx.Put(a, Envelope(1024, 1)).status, 200);
  HttpReply r = fx.Put(a, Envelope(1024, 1));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, R"({"error":"Слишком часто"})");
  EXPECT_EQ(r.retry_after, "2");
  EXPECT_EQ(fx.relay().mailboxes().Contents(a.addr)->size(), 2u);
}

}  // namespace
}  // namespace zelvo::relay::testing
