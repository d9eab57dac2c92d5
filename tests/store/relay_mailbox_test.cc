// Mailbox calls against a live relay over loopback sockets: the round trip,
// the mapping of every refusal the relay can give, batch puts and the
// hour of single puts after a relay without them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "i18n/err.h"
#include "store/live_relay.h"
#include "store/relay_errors.h"
#include "store/single_puts.h"

namespace zelvo::store {
namespace {

using testing::Box;
using testing::Envelope;
using testing::LiveRelay;
using testing::NewBox;

// Each test gets a fresh relay with no boxes and no counted requests. relay_ comes before client_
// because the client needs its address.
class RelayMailbox : public ::testing::Test {
 protected:
  LiveRelay relay_;
  Client client_ = NewClient(relay_.Base(), relay_.TestMode());
};

TEST_F(RelayMailbox, OpenPutGetAckClose) {
  Box box = NewBox();
  ASSERT_TRUE(client_.BoxOpen({}, box.secret));
  ASSERT_TRUE(client_.BoxOpen({}, box.secret));  // reopening keeps the box
  ASSERT_TRUE(client_.Put({}, box.addr, Envelope(1)));
  ASSERT_TRUE(client_.Put({}, box.addr, Envelope(2, 16'384)));

  Result<GetReply> got = client_.Get({}, box.secret, 0, false);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->packets.size(), 2u);
  EXPECT_EQ(got->packets[0].Data, Envelope(1));
  EXPECT_EQ(got->packets[1].Data, Envelope(2, 16'384));
  EXPECT_LT(got->packets[0].ID, got->packets[1].ID);
  // last is the ID of the newest message returned. It serves both as the position for the next Get
  // and as the argument of Ack, which removes the messages up to it.
  EXPECT_EQ(got->last, got->packets[1].ID);

  ASSERT_TRUE(client_.Ack({}, box.secret, got->last));
  Result<GetReply> after_ack = client_.Get({}, box.secret, 0, false);
  ASSERT_TRUE(after_ack);
  EXPECT_TRUE(after_ack->packets.empty());
  // With nothing to return, last is the position that was asked from, here 0.
  EXPECT_EQ(after_ack->last, 0);

  ASSERT_TRUE(client_.BoxClose({}, box.secret));
  // After the close, a put to the address and a read or second close with the secret all give the
  // exact ErrBoxGone, not just some not-found error.
  EXPECT_TRUE(client_.Put({}, box.addr, Envelope(3)).error().SameAs(core::ErrBoxGone()));
  EXPECT_TRUE(client_.Get({}, box.secret, 0, false).error().SameAs(core::ErrBoxGone()));
  EXPECT_TRUE(client_.BoxClose({}, box.secret).error().SameAs(core::ErrBoxGone()));
}

TEST_F(RelayMailbox, ALongPollEndsWithTheMessagePutMeanwhile) {
  Box box = NewBox();
  ASSERT_TRUE(client_.BoxOpen({}, box.secret));
  ASSERT_TRUE(client_.Put({}, box.addr, Envelope(1)));
  // Waiting is allowed, but a message is already there, so this returns with it. Its last then
  // keeps that message out of the reads below.
  Result<GetReply> first = client_.Get({}, box.secret, 0, true);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->packets.size(), 1u);

  // The put needs a thread of its own, since the Get below may block until a message comes.
  std::jthread putter([&] { ASSERT_TRUE(client_.Put({}, box.addr, Envelope(2))); });
  Result<GetReply> next = client_.Get({}, box.secret, first->last, true);
  // Joined before the result is looked at: if the poll came back empty, the put is certainly done
  // when the read is repeated, and that read must find the message.
  putter.join();
  ASSERT_TRUE(next);
  if (next->packets.empty()) next = client_.Get({}, box.secret, first->last, true);  // the put came after the hold
  ASSERT_EQ(next->packets.size(), 1u);
  EXPECT_EQ(next->packets[0].Data, Envelope(2));
}

TEST_F(RelayMailbox, InviteBoxesOpenAndHoldMessages) {
  Box box = NewBox();
  ASSERT_TRUE(client_.BoxOpenInvite({}, box.secret));
  ASSERT_TRUE(client_.Put({}, box.addr, Envelope(9, 16'384)));
  Result<GetReply> got = client_.Get({}, box.secret, 0, false);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->packets.size(), 1u);
}

TEST_F(RelayMailbox, TrailingSlashesOfTheBaseAreCut) {
  Client client = NewClient(relay_.Base() + "///", relay_.TestMode());
  Box box = NewBox();
  relay_.OpenBox(box);
  ASSERT_TRUE(client.Get({}, box.secret, 0, false));
  // Requests are counted by exact path, so a count of 1 shows that no extra slash reached the
  // relay.
  EXPECT_EQ(relay_.Requests("/v1/box/get"), 1);
}

TEST_F(RelayMailbox, EveryRefusalMapsToItsError) {
  // The rows fill these fields by position, so a field added or moved in the middle shifts the
  // values of all that follow. A gone mailbox sets both gone and no_box, as ErrBoxGone also
  // answers to ErrNoBox.
  struct Case {
    const char* name;
    relay::ForcedReply reply;
    // What the error must be: one of these checks.
    bool gone = false, no_box = false, size = false, rate = false, busy = false;
    int after = 0;
    std::string server_code, server_msg;
  };
  // 150 + 3 + 100 characters. The control characters are dropped before the text is cut to 200,
  // which leaves 150 a and 50 b; cutting first would leave only 47 b.
  std::string long_text(150, 'a');
  long_text += "\n\t\x01";
  long_text += std::string(100, 'b');
  const std::vector<Case> cases = {
      {"404 with the mailbox words", {404, "Ящик не найден", ""}, true, true},
      {"404 with other words", {404, "Ящик не найден!", ""}, false, true},
      {"404 in other case", {404, "ящик не найден", ""}, false, true},
      {"413", {413, "big", ""}, false, false, true},
      {"429 busy, 30 s", {429, "Слишком часто", "30"}, false, false, false, true, true, 30},
      {"429 busy, 0", {429, "Слишком часто", "0"}, false, false, false, true, true, 0},
      {"429 busy, 3601", {429, "Слишком часто", "3601"}, false, false, false, true, true, 0},
      {"429 busy, letters", {429, "Слишком часто", "abc"}, false, false, false, true, true, 0},
      {"429 busy, no header", {429, "Слишком часто", ""}, false, false, false, true, true, 0},
      {"429 other words", {429, "later", "30"}, false, false, false, true, false, 30},
      {"500", {500, "сломалось", ""}, false, false, false, false, false, 0, "500", "сломалось"},
      {"201", {201, "", ""}, false, false, false, false, false, 0, "201", ""},
      {"302", {302, "moved", ""}, false, false, false, false, false, 0, "302", "moved"},
      {"400 with a long text", {400, long_text, ""}, false, false, false, false, false, 0, "400",
       std::string(150, 'a') + std::string(50, 'b')},
  };
  Box box = NewBox();
  relay_.OpenBox(box);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault lasts for one request, so a row cannot leak into the next one or into the ordinary
    // put after the loop.
    relay_.faults().Force({"/v1/box/put", {}, 1}, c.reply);
    Status put = client_.Put({}, box.addr, Envelope(1));
    ASSERT_FALSE(put);
    const Error& err = put.error();
    EXPECT_EQ(err.SameAs(core::ErrBoxGone()), c.gone);
    EXPECT_EQ(err.Is(core::ErrNoBox()), c.no_box);
    EXPECT_EQ(err.Is(core::ErrSize()), c.size);
    EXPECT_EQ(err.Is(core::ErrRate()), c.rate);
    if (c.rate) {
      ASSERT_NE(err.As<RateError>(), nullptr);
      EXPECT_EQ(err.As<RateError>()->Busy(), c.busy);
      EXPECT_EQ(err.As<RateError>()->After().count(), c.after);
    }
    // An empty server_code marks the rows that expect one of the errors checked above instead of a
    // general server error.
    if (!c.server_code.empty()) {
      std::optional<i18n::Text> code = i18n::Code(err);
      ASSERT_TRUE(code);
      EXPECT_EQ(code->k, "err.core.server");
      EXPECT_EQ(code->p.at("code"), c.server_code);
      EXPECT_EQ(code->p.at("msg"), c.server_msg);
    }
  }
  // Nothing was stored by the refused puts; the box still works.
  ASSERT_TRUE(client_.Put({}, box.addr, Envelope(1)));
  // Exactly one message: a put answered with a forced reply, the 201 included, never got as far as
  // the box.
  EXPECT_EQ(client_.Get({}, box.secret, 0, false)->packets.size(), 1u);
}

TEST_F(RelayMailbox, AMessageThatDoesNotDecodeIsSkippedAndTheRestKept) {
  Box box = NewBox();
  relay::ForcedReply reply{200, "", ""};
  // AQ== carries padding and @@ is outside the base64 alphabet, so messages 2 and 3 are left out
  // without failing the read. last is still 4, so an ack up to it covers the skipped ones as well.
  reply.body = R"({"msgs":[{"id":1,"data":"AQID"},{"id":2,"data":"AQ=="},{"id":3,"data":"@@"},)"
               R"({"id":4,"data":"BAUG"}],"last":4})";
  relay_.faults().Force({"/v1/box/get", {}, 1}, reply);
  Result<GetReply> got = client_.Get({}, box.secret, 0, true);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->packets.size(), 2u);
  EXPECT_EQ(got->packets[0].ID, 1);
  EXPECT_EQ(got->packets[0].Data, (Bytes{1, 2, 3}));
  EXPECT_EQ(got->packets[1].ID, 4);
  EXPECT_EQ(got->last, 4);
}

TEST_F(RelayMailbox, ASuccessThatIsNotJsonIsADecodingError) {
  Box box = NewBox();
  relay::ForcedReply reply{200, "", ""};
  reply.body = "<html>ok</html>";
  relay_.faults().Force({"/v1/box/get", {}, 1}, reply);
  Result<GetReply> got = client_.Get({}, box.secret, 0, true);
  ASSERT_FALSE(got);
  // A reply that cannot be parsed has no message code, unlike the errors made from a status.
  EXPECT_FALSE(i18n::Code(got.error()).has_value());
}

class RelayBatch : public RelayMailbox {
 protected:
  // Item i carries Envelope(i), so a message found in a box tells which position of the batch it
  // came from.
  std::vector<PutItem> items(const std::vector<Box>& boxes) {
    std::vector<PutItem> out;
    for (size_t i = 0; i < boxes.size(); ++i) out.push_back({boxes[i].addr, Envelope(static_cast<uint8_t>(i))});
    return out;
  }
};

TEST_F(RelayBatch, EachItemGetsItsOwnResult) {
  Box a = NewBox(), missing = NewBox(), b = NewBox();
  relay_.OpenBox(a);
  relay_.OpenBox(b);
  Result<std::vector<Status>> res = client_.PutMany({}, items({a, missing, b}));
  ASSERT_TRUE(res) << res.error().Message();
  ASSERT_EQ(res->size(), 3u);
  EXPECT_TRUE((*res)[0]);
  EXPECT_TRUE((*res)[1].error().SameAs(core::ErrBoxGone()));
  EXPECT_TRUE((*res)[2]);
  // Envelope(2) is the third item's: the failure in the middle neither stopped the later put nor
  // shifted the results.
  EXPECT_EQ(client_.Get({}, b.secret, 0, false)->packets.at(0).Data, Envelope(2));
}

TEST_F(RelayBatch, ForcedStatusesMapPerItem) {
  Box box = NewBox();
  // The box is never opened; the statuses come from this list, one for each item in order.
  relay_.faults().ForceBatchReply({200, 404, 413, 429, 500});
  Result<std::vector<Status>> res = client_.PutMany({}, items({box, box, box, box, box}));
  ASSERT_TRUE(res);
  EXPECT_TRUE((*res)[0]);
  // A status inside a batch comes without a text, yet a 404 there means a gone mailbox at once.
  // For the same reason the 429 below is not busy and has no pause, and the msg of the 500 is
  // empty.
  EXPECT_TRUE((*res)[1].error().SameAs(core::ErrBoxGone()));
  EXPECT_TRUE((*res)[2].error().Is(core::ErrSize()));
  ASSERT_NE((*res)[3].error().As<RateError>(), nullptr);
  EXPECT_FALSE((*res)[3].error().As<RateError>()->Busy());
  EXPECT_EQ((*res)[3].error().As<RateError>()->After().count(), 0);
  std::optional<i18n::Text> server = i18n::Code((*res)[4].error());
  ASSERT_TRUE(server);
  EXPECT_EQ(server->k, "err.core.server");
  EXPECT_EQ(server->p.at("code"), "500");
  EXPECT_EQ(server->p.at("msg"), "");
}

TEST_F(RelayBatch, AWrongCountOfStatusesFailsTheRequest) {
  Box box = NewBox();
  relay_.faults().ForceBatchReply({200, 404});
  Result<std::vector<Status>> res = client_.PutMany({}, items({box, box, box}));
  // Two statuses cannot be matched to three items, so the whole request fails rather than guess.
  // In the error, n is the number received and m the number sent.
  ASSERT_FALSE(res);
  std::optional<i18n::Text> code = i18n::Code(res.error());
  ASSERT_TRUE(code);
  EXPECT_EQ(code->k, "err.core.serverCount");
  EXPECT_EQ(code->p.at("n"), "2");
  EXPECT_EQ(code->p.at("m"), "3");
}

TEST_F(RelayBatch, ARelayWithoutBatchPutsIsToldApartFromAGoneMailbox) {
  Box box = NewBox();
  relay_.OpenBox(box);
  relay_.faults().DisableBatch();
  Result<std::vector<Status>> res = client_.PutMany({}, items({box}));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().SameAs(core::ErrNoMany()));

  relay_.faults().DisableBatch(false);
  // A 404 for the whole request, but with the mailbox words, so it must not read as ErrNoMany. A
  // sender that took it for that would give up batches for an hour over one closed mailbox.
  relay_.faults().Force({"/v1/box/putmany", {}, 1}, {404, "Ящик не найден", ""});
  res = client_.PutMany({}, items({box}));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().SameAs(core::ErrBoxGone()));
}

// What a sender does with the table: batches while the host takes them,
// single puts for an hour after it said it has none.
std::vector<Status> putAll(const Client& client, SinglePuts& table, const std::vector<PutItem>& items) {
  if (table.Batch(client.Base())) {
    Result<std::vector<Status>> res = client.PutMany({}, items);
    if (res) return *res;
    // Any other failure is given to all the items and does not lead to single puts; the table
    // stays as it was.
    if (!res.error().SameAs(core::ErrNoMany())) return std::vector<Status>(items.size(), Fail(res.error()));
    // From here the function goes on to the single puts below, so the items whose batch was
    // refused still go out in this call.
    table.NoBatch(client.Base());
  }
  std::vector<Status> out;
  for (const PutItem& item : items) out.push_back(client.Put({}, item.Addr, item.Data));
  return out;
}

TEST_F(RelayBatch, AfterARefusedBatchSinglePutsForOneHourThenBatchesAgain) {
  // This clock is moved by Advance, so the hour passes without waiting.
  ManualClock clock;
  SinglePuts table(clock);
  Box box = NewBox();
  relay_.OpenBox(box);
  relay_.faults().DisableBatch();

  for (const Status& s : putAll(client_, table, items({box, box}))) EXPECT_TRUE(s);
  EXPECT_EQ(relay_.Requests("/v1/box/putmany"), 1);
  EXPECT_EQ(relay_.Requests("/v1/box/put"), 2);

  relay_.faults().DisableBatch(false);  // the relay learnt batches; the client waits out its hour
  // Exactly the hold time still counts as within the hour: the two items go out as single puts,
  // taking that count from 2 to 4. One millisecond more, below, ends the hold.
  clock.Advance(SinglePuts::kHoldMillis);
  for (const Status& s : putAll(client_, table, items({box, box}))) EXPECT_TRUE(s);
  EXPECT_EQ(relay_.Requests("/v1/box/putmany"), 1);
  EXPECT_EQ(relay_.Requests("/v1/box/put"), 4);

  clock.Advance(1);
  for (const Status& s : putAll(client_, table, items({box, box}))) EXPECT_TRUE(s);
  EXPECT_EQ(relay_.Requests("/v1/box/putmany"), 2);
  EXPECT_EQ(relay_.Requests("/v1/box/put"), 4);
  // Three rounds of two items, the first two as single puts and the last as a batch: 6 messages,
  // so the refused batch left neither a loss nor a duplicate.
  EXPECT_EQ(client_.Get({}, box.secret, 0, false)->packets.size(), 6u);
}

}  // namespace
}  // namespace zelvo::store
