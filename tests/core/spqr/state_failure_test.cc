// Every failure of Send and Recv leaves the state exactly as it was: its
// JSON is byte for byte the same, and the same input fails the same way
// again.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/spqr/errors.h"
#include "core/spqr/message.h"
#include "core/spqr/ratchet_helpers.h"

namespace zelvo::core::spqr {
namespace {

using testing::js;
using testing::newPair;
using testing::Pair;
using testing::SeededRandom;

// The two states in strict alternation, keeping every message each side
// sent, until `until` holds (checked after every operation).
struct Session {
  Pair p;
  SeededRandom ra{11}, rb{12};
  std::vector<Msg> fromA, fromB;
  Bytes bKey;  // the epoch key of B's last Send that gave one

  explicit Session(int w = 192, ByteView bKey = {}) : p(newPair(w)) {
    if (!bKey.empty()) p.b = *initW(true, bKey, w);
  }

  Msg sendA() {
    Result<SendResult> r = p.a.Send(ra.source());
    EXPECT_TRUE(r) << r.error().Message();
    fromA.push_back(r ? r->msg : Msg{});
    return fromA.back();
  }
  Msg sendB() {
    Result<SendResult> r = p.b.Send(rb.source());
    EXPECT_TRUE(r) << r.error().Message();
    if (r && r->key) bKey = ToBytes(r->key->k.view());
    fromB.push_back(r ? r->msg : Msg{});
    return fromB.back();
  }
  // Runs rounds (A sends, B reads, B sends, A reads) and stops right after
  // the operation that makes `until` true.
  void runUntil(const std::function<bool()>& until) {
    for (int i = 0; i < 200; ++i) {
      if (until()) return;
      ASSERT_TRUE(p.b.Recv(sendA()));
      if (until()) return;
      ASSERT_TRUE(p.a.Recv(sendB()));
    }
    FAIL() << "never reached";
  }
};

// Checks that `recv` fails with `want` twice in a row and leaves the JSON
// as it was.
void expectRefusedTwice(State& s, ByteView msg, const Error& want) {
  std::string before = js(s);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<RecvResult> r = s.Recv(msg);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(want)) << r.error().Message();
    EXPECT_EQ(js(s), before);
  }
}

Bytes tampered(Bytes msg, size_t at) {
  msg[at] ^= 0x01;
  return msg;
}

TEST(StateFailure, GrammarRefusalsLeaveTheStateUnchanged) {
  Session s;
  // B in the middle of an epoch, holding a decoder with points and an
  // encoder with an index.
  s.runUntil([&] { return s.p.b.St() == StateName::kCt1Sampled && s.fromB.size() == 3; });
  Bytes chunk(192, 7);
  auto withChunk = [&](std::initializer_list<uint8_t> head, size_t chunkLen) {
    Bytes m(head);
    m.insert(m.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(chunkLen));
    return m;
  };
  struct Case {
    const char* name;
    Bytes msg;
  } cases[] = {
      {"three bytes", {1, 1, 0}},
      {"empty", {}},
      {"version 2", {2, 1, 0, 0}},
      {"epoch not in fewest bytes", {1, 0x81, 0x00, 0, 0}},
      {"epoch 0", {1, 0, 0, 0}},
      {"epoch varint runs out", {1, 0x81, 0x81, 0x81}},
      {"epoch longer than 10 bytes", {1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0, 0}},
      {"epoch beyond 64 bits", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0}},
      {"second zero byte missing", {1, 1, 5, 0}},
      {"type 7", {1, 1, 0, 7}},
      {"byte after type 0", {1, 1, 0, 0, 0}},
      {"byte after type 4", {1, 1, 0, 4, 0}},
      {"chunk one byte short", withChunk({1, 1, 0, 2, 0}, 191)},
      {"chunk one byte long", [&] { Bytes m = withChunk({1, 1, 0, 2, 0}, 192); m.push_back(0); return m; }()},
      {"type 2 without index", {1, 1, 0, 2}},
      {"index not in fewest bytes", withChunk({1, 1, 0, 2, 0x80, 0x00}, 192)},
      {"index above 65535", withChunk({1, 1, 0, 2, 0x80, 0x80, 0x04}, 192)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefusedTwice(s.p.b, c.msg, ErrCorruptMessage());
  }
  // The same bytes with the fewest-byte forms are taken.
  EXPECT_TRUE(s.p.b.Recv(withChunk({1, 1, 0, 2, 0xFF, 0xFF, 0x03}, 192)));
}

TEST(StateFailure, WrongHeaderMacKeepsTheResponderWaitingWithoutTheChunk) {
  Session s(192, testing::authKey(0x77));
  Msg hdr = s.sendA();
  State& b = s.p.b;
  expectRefusedTwice(b, hdr, ErrMac());
  EXPECT_EQ(b.St(), StateName::kNoHeaderReceived);
  // The responder's decoder holds no point of the refused chunk.
  EXPECT_EQ(js(b), js(*initW(true, testing::authKey(0x77), 192)));
}

TEST(StateFailure, WrongCiphertextMacLeavesTheKeySideUnchangedUntilTheRealChunkComes) {
  Session s;
  s.runUntil([&] { return s.p.b.St() == StateName::kCt2Sampled && s.fromB.size() == 6; });
  Msg first = s.sendB();   // chunk 0 of ct2 ‖ MAC: the whole payload
  Msg second = s.sendB();  // chunk 1: adds nothing, but lets A decode
  ASSERT_EQ(parseMsg(first, 192)->type, MsgType::kCt2);
  const size_t head = 5;   // version, epoch 1, zero, type, index 0
  struct Case {
    const char* name;
    size_t at;
  } cases[] = {{"in ct2", head + 5}, {"in the MAC", head + 140}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State a = s.p.a.Clone();
    ASSERT_TRUE(a.Recv(tampered(first, c.at)));
    ASSERT_EQ(a.St(), StateName::kEkSentCt1Received);
    expectRefusedTwice(a, second, ErrMac());
    // The real chunk 0 replaces the damaged point and the epoch finishes.
    Result<RecvResult> done = a.Recv(first);
    ASSERT_TRUE(done) << done.error().Message();
    ASSERT_TRUE(done->key);
    EXPECT_EQ(ToBytes(done->key->k.view()), s.bKey);
    EXPECT_EQ(a.St(), StateName::kNoHeaderReceived);
  }
}

TEST(StateFailure, KeyVectorOfAnotherKeyIsAKeyMismatch) {
  Session s;
  // B needs one more key-vector chunk; A's next message carries it.
  s.runUntil([&] { return s.p.a.St() == StateName::kCt1Received && s.fromA.size() == 6; });
  ASSERT_EQ(s.p.b.St(), StateName::kCt1Acknowledged);
  Msg last = s.sendA();
  ASSERT_EQ(parseMsg(last, 192)->type, MsgType::kEkCt1Ack);
  expectRefusedTwice(s.p.b, tampered(last, 5 + 100), ErrKeyMismatch());
  Result<RecvResult> ok = s.p.b.Recv(last);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(s.p.b.St(), StateName::kCt2Sampled);
}

TEST(StateFailure, EpochsBeyondTheNextStepAreRefused) {
  Session s;
  // B, the fresh ciphertext side of epoch 1, is not in "Ct2Sampled".
  expectRefusedTwice(s.p.b, encode(Message{2, MsgType::kNone, 0, {}}), ErrEpoch());
  s.runUntil([&] { return s.p.b.St() == StateName::kCt2Sampled; });
  expectRefusedTwice(s.p.b, encode(Message{3, MsgType::kNone, 0, {}}), ErrEpoch());
  expectRefusedTwice(s.p.a, encode(Message{3, MsgType::kCt1Ack, 0, {}}), ErrEpoch());
}

TEST(StateFailure, OlderEpochMessagesChangeNothingAndAreNoError) {
  Session s;
  s.runUntil([&] { return s.p.a.Ep() == 2 && s.p.b.Ep() == 2; });
  for (State* st : {&s.p.a, &s.p.b}) {
    for (const Msg& old : {s.fromA.front(), s.fromB.front(), s.fromB.back()}) {
      if (parseMsg(old, 192)->epoch != 1) continue;
      std::string before = js(*st);
      Result<RecvResult> r = st->Recv(old);
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->epoch, 0u);
      EXPECT_FALSE(r->key);
      EXPECT_EQ(js(*st), before);
    }
  }
}

TEST(StateFailure, AFailingRandomSourceLeavesTheStateUnchanged) {
  Error broken = Error::New("test: no bytes");
  RandomSource failing = [&](std::span<uint8_t>) -> Status { return Fail(broken); };
  Session s;
  // A draws its key seed on its first Send, B its m on its first Send.
  for (State* st : {&s.p.a, &s.p.b}) {
    if (st == &s.p.b) {
      ASSERT_TRUE(s.p.b.Recv(s.sendA()));
    }
    std::string before = js(*st);
    Result<SendResult> r = st->Send(failing);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(broken));
    EXPECT_EQ(js(*st), before);
  }
}

TEST(StateFailure, StatesThatFailTheirChecksRefuseEveryStep) {
  Result<State> w64 = initW(false, testing::authKey(), 64);
  ASSERT_TRUE(w64);
  Result<State> w64r = initW(true, testing::authKey(), 64);
  ASSERT_TRUE(w64r);
  State none;
  for (State* st : {&*w64, &*w64r, &none}) {
    std::string before = js(*st);
    Result<SendResult> s = st->Send();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrCorruptState()));
    Result<RecvResult> r = st->Recv(encode(Message{1, MsgType::kNone, 0, {}}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrCorruptState()));
    EXPECT_EQ(js(*st), before);
  }
  Result<State> odd = initW(true, testing::authKey(), 31);
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().Is(ErrCodeLength()));
}

TEST(StateFailureDeathTest, AuthKeyOfOtherThan32BytesStopsTheProcess) {
  EXPECT_DEATH(Init(false, Bytes(31, 1)), "spqr: authKey должен быть 32 байта");
  EXPECT_DEATH(Init(true, Bytes(33, 1)), "spqr: authKey должен быть 32 байта");
}

}  // namespace
}  // namespace zelvo::core::spqr
