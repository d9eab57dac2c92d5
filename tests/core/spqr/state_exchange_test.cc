// Whole epochs between two states: the exact order of a lossless exchange,
// many epochs in strict alternation, and a channel that loses, reorders and
// repeats messages while the states are saved and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "core/spqr/message.h"
#include "core/spqr/ratchet_helpers.h"

namespace zelvo::core::spqr {
namespace {

using testing::newPair;
using testing::Pair;
using testing::reload;
using testing::SeededRandom;

MsgType typeOf(const Msg& m, int w) {
  Result<Message> p = parseMsg(m, w);
  EXPECT_TRUE(p);
  return p ? p->type : MsgType::kNone;
}

// A sends first, each side sends once per round and the other reads it at
// once. The rows are the states after A's Send, B's Recv, B's Send and A's
// Recv, with the type of each side's message: ct1 takes five chunks, the
// key vector six, and the ct2 payload is decoded from its second chunk.
TEST(StateExchange, LosslessAlternationFinishesEpochOneOnAsEighthRecv) {
  using S = StateName;
  struct Round {
    S aSent, bRead, bSent, aRead;
    MsgType aType, bType;
  } rounds[] = {
      {S::kKeysSampled, S::kHeaderReceived, S::kCt1Sampled, S::kHeaderSent, MsgType::kHdr, MsgType::kCt1},
      {S::kHeaderSent, S::kCt1Sampled, S::kCt1Sampled, S::kHeaderSent, MsgType::kEk, MsgType::kCt1},
      {S::kHeaderSent, S::kCt1Sampled, S::kCt1Sampled, S::kHeaderSent, MsgType::kEk, MsgType::kCt1},
      {S::kHeaderSent, S::kCt1Sampled, S::kCt1Sampled, S::kHeaderSent, MsgType::kEk, MsgType::kCt1},
      {S::kHeaderSent, S::kCt1Sampled, S::kCt1Sampled, S::kCt1Received, MsgType::kEk, MsgType::kCt1},
      {S::kCt1Received, S::kCt1Acknowledged, S::kCt1Acknowledged, S::kCt1Received, MsgType::kEkCt1Ack,
       MsgType::kNone},
      {S::kCt1Received, S::kCt2Sampled, S::kCt2Sampled, S::kEkSentCt1Received, MsgType::kEkCt1Ack,
       MsgType::kCt2},
      {S::kEkSentCt1Received, S::kCt2Sampled, S::kCt2Sampled, S::kNoHeaderReceived, MsgType::kCt1Ack,
       MsgType::kCt2},
  };
  SeededRandom ra(1), rb(2);
  Pair p = newPair();
  std::optional<Key> bKey;
  for (size_t i = 0; i < std::size(rounds); ++i) {
    SCOPED_TRACE("round " + std::to_string(i + 1));
    const Round& r = rounds[i];
    Result<SendResult> sa = p.a.Send(ra.source());
    ASSERT_TRUE(sa) << sa.error().Message();
    EXPECT_EQ(sa->epoch, 0u);
    EXPECT_FALSE(sa->key);
    EXPECT_EQ(p.a.St(), r.aSent);
    EXPECT_EQ(typeOf(sa->msg, 192), r.aType);

    Result<RecvResult> gb = p.b.Recv(sa->msg);
    ASSERT_TRUE(gb) << gb.error().Message();
    EXPECT_EQ(gb->epoch, 0u);
    EXPECT_FALSE(gb->key);
    EXPECT_EQ(p.b.St(), r.bRead);

    Result<SendResult> sb = p.b.Send(rb.source());
    ASSERT_TRUE(sb) << sb.error().Message();
    EXPECT_EQ(sb->epoch, 0u);
    EXPECT_EQ(p.b.St(), r.bSent);
    EXPECT_EQ(typeOf(sb->msg, 192), r.bType);
    if (i == 0) {
      ASSERT_TRUE(sb->key);
      EXPECT_EQ(sb->key->epoch, 1u);
      EXPECT_EQ(sb->key->k.size(), 32u);
      bKey = std::move(sb->key);
    } else {
      EXPECT_FALSE(sb->key);
    }

    Result<RecvResult> ga = p.a.Recv(sb->msg);
    ASSERT_TRUE(ga) << ga.error().Message();
    EXPECT_EQ(ga->epoch, 0u);
    EXPECT_EQ(p.a.St(), r.aRead);
    if (i + 1 == std::size(rounds)) {
      ASSERT_TRUE(ga->key);
      EXPECT_EQ(ga->key->epoch, 1u);
      EXPECT_EQ(ga->key->k.view().size(), 32u);
      EXPECT_TRUE(std::ranges::equal(ga->key->k.view(), bKey->k.view()));
    } else {
      EXPECT_FALSE(ga->key);
    }
  }
  EXPECT_EQ(p.a.Ep(), 2u);
  EXPECT_EQ(p.b.Ep(), 1u);

  // A's next message is of epoch 2 and moves B on as the key side.
  Result<SendResult> sa = p.a.Send(ra.source());
  ASSERT_TRUE(sa);
  EXPECT_EQ(sa->epoch, 1u);
  EXPECT_EQ(parseMsg(sa->msg, 192)->epoch, 2u);
  Result<RecvResult> gb = p.b.Recv(sa->msg);
  ASSERT_TRUE(gb);
  EXPECT_EQ(gb->epoch, 1u);
  EXPECT_FALSE(gb->key);
  EXPECT_EQ(p.b.St(), StateName::kKeysUnsampled);
  EXPECT_EQ(p.b.Ep(), 2u);
}

// Epoch keys of both sides, by epoch.
using Keys = std::map<Epoch, Bytes>;

void record(Keys& keys, const std::optional<Key>& k, Epoch expected) {
  if (!k) return;
  EXPECT_EQ(k->epoch, expected) << "keys come with epochs 1, 2, 3, ... in turn";
  EXPECT_FALSE(keys.contains(k->epoch));
  keys[k->epoch] = ToBytes(k->k.view());
}

struct WidthCase {
  const char* name;
  int w;
};

class StateEpochs : public ::testing::TestWithParam<WidthCase> {};

TEST_P(StateEpochs, StrictAlternationAgreesOnEveryEpochKeyAndSwapsRoles) {
  const int w = GetParam().w;
  SeededRandom ra(3), rb(4);
  Pair p = newPair(w);
  Keys ka, kb;
  // The ciphertext side of an epoch gets its key from Send: B in odd
  // epochs, A in even ones.
  std::vector<Epoch> sentA, sentB;
  for (int step = 0; step < 2000 && (ka.size() < 6 || kb.size() < 6); ++step) {
    Result<SendResult> sa = p.a.Send(ra.source());
    ASSERT_TRUE(sa) << sa.error().Message();
    if (sa->key) sentA.push_back(sa->key->epoch);
    record(ka, sa->key, ka.size() + 1);
    Result<RecvResult> gb = p.b.Recv(sa->msg);
    ASSERT_TRUE(gb) << gb.error().Message();
    record(kb, gb->key, kb.size() + 1);
    Result<SendResult> sb = p.b.Send(rb.source());
    ASSERT_TRUE(sb) << sb.error().Message();
    if (sb->key) sentB.push_back(sb->key->epoch);
    record(kb, sb->key, kb.size() + 1);
    Result<RecvResult> ga = p.a.Recv(sb->msg);
    ASSERT_TRUE(ga) << ga.error().Message();
    record(ka, ga->key, ka.size() + 1);
  }
  ASSERT_GE(ka.size(), 6u);
  ASSERT_GE(kb.size(), 6u);
  for (Epoch e = 1; e <= 6; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(ka[e], kb[e]);
    EXPECT_NE(ka[e], ka[e % 6 + 1]);
  }
  EXPECT_EQ(std::vector<Epoch>(sentB.begin(), sentB.begin() + 3), (std::vector<Epoch>{1, 3, 5}));
  EXPECT_EQ(std::vector<Epoch>(sentA.begin(), sentA.begin() + 3), (std::vector<Epoch>{2, 4, 6}));
}

// A lossy channel: each turn one side sends (the message is lost with
// probability 30 % and sometimes sent twice), then a random part of what is
// in flight to the other side arrives in random order. States are now and
// then saved to JSON and read back. The honest channel never makes Recv
// fail, and both sides agree on every epoch key.
TEST_P(StateEpochs, LossReorderingDuplicatesAndReloadStillAgree) {
  const int w = GetParam().w;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SeededRandom ra(seed * 10), rb(seed * 10 + 1);
    std::mt19937_64 net(seed);
    Pair p = newPair(w);
    std::vector<Msg> toA, toB;
    Keys ka, kb;
    auto send = [&](State& s, SeededRandom& r, std::vector<Msg>& q, Keys& keys) {
      Result<SendResult> out = s.Send(r.source());
      ASSERT_TRUE(out) << out.error().Message();
      record(keys, out->key, keys.size() + 1);
      if (net() % 100 >= 30) q.push_back(out->msg);
      if (net() % 10 == 0) q.push_back(out->msg);
    };
    auto deliver = [&](State& s, std::vector<Msg>& q, Keys& keys) {
      std::shuffle(q.begin(), q.end(), net);
      size_t n = q.empty() ? 0 : net() % (q.size() + 1);
      for (size_t i = 0; i < n; ++i) {
        Result<RecvResult> in = s.Recv(q[i]);
        ASSERT_TRUE(in) << in.error().Message() << " in state " << Name(s.St());
        record(keys, in->key, keys.size() + 1);
      }
      // A delivered message sometimes stays in flight to arrive again.
      std::erase_if(q, [&, i = size_t{0}](const Msg&) mutable { return i++ < n && net() % 8 != 0; });
    };
    for (int turn = 0; turn < 20000 && (ka.size() < 5 || kb.size() < 5); ++turn) {
      bool aTurn = net() % 2 == 0;
      if (aTurn) {
        send(p.a, ra, toB, ka);
        deliver(p.b, toB, kb);
      } else {
        send(p.b, rb, toA, kb);
        deliver(p.a, toA, ka);
      }
      if (::testing::Test::HasFatalFailure()) return;
      if (net() % 16 == 0) p.a = reload(p.a);
      if (net() % 16 == 0) p.b = reload(p.b);
    }
    ASSERT_GE(ka.size(), 5u);
    ASSERT_GE(kb.size(), 5u);
    for (Epoch e = 1; e <= 5; ++e) EXPECT_EQ(ka[e], kb[e]) << "epoch " << e;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, StateEpochs, ::testing::Values(WidthCase{"w192", 192}, WidthCase{"w32", 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Saving and reading back after every single step changes nothing that
// follows: the encoder's next index and the decoder's points survive, and
// the text read back writes the same bytes again.
TEST(StateExchange, ReloadAfterEveryStepGivesTheSameMessagesAndKeys) {
  for (int w : {192, 32}) {
    SCOPED_TRACE(w);
    SeededRandom ra1(5), rb1(6), ra2(5), rb2(6);
    Pair plain = newPair(w), saved = newPair(w);
    int keys = 0;
    for (int step = 0; step < 400 && keys < 4; ++step) {
      Result<SendResult> s1 = plain.a.Send(ra1.source());
      Result<SendResult> s2 = saved.a.Send(ra2.source());
      ASSERT_TRUE(s1 && s2);
      EXPECT_EQ(s1->msg, s2->msg);
      std::string text = testing::js(saved.a);
      saved.a = reload(saved.a);
      EXPECT_EQ(testing::js(saved.a), text);
      ASSERT_TRUE(plain.b.Recv(s1->msg) && saved.b.Recv(s2->msg));
      saved.b = reload(saved.b);

      Result<SendResult> t1 = plain.b.Send(rb1.source());
      Result<SendResult> t2 = saved.b.Send(rb2.source());
      ASSERT_TRUE(t1 && t2);
      EXPECT_EQ(t1->msg, t2->msg);
      saved.b = reload(saved.b);
      Result<RecvResult> g1 = plain.a.Recv(t1->msg);
      Result<RecvResult> g2 = saved.a.Recv(t2->msg);
      ASSERT_TRUE(g1 && g2);
      ASSERT_EQ(g1->key.has_value(), g2->key.has_value());
      if (g1->key) {
        EXPECT_TRUE(std::ranges::equal(g1->key->k.view(), g2->key->k.view()));
        ++keys;
      }
      saved.a = reload(saved.a);
      EXPECT_EQ(testing::js(saved.a), testing::js(plain.a));
      EXPECT_EQ(testing::js(saved.b), testing::js(plain.b));
    }
    EXPECT_EQ(keys, 4);
  }
}

// The in-place steps a ratchet runs on its own working copy are the copying
// steps without the copy: the same messages, epoch keys and stored states
// at every step, and the same refusals.
TEST(StateExchange, InPlaceStepsMatchTheCopyingSteps) {
  for (int w : {192, 32}) {
    SCOPED_TRACE(w);
    SeededRandom ra1(11), rb1(12), ra2(11), rb2(12);
    Pair copying = newPair(w), in_place = newPair(w);
    int keys = 0;
    for (int step = 0; step < 400 && keys < 4; ++step) {
      Result<SendResult> s1 = copying.a.Send(ra1.source());
      Result<SendResult> s2 = in_place.a.SendInPlace(ra2.source());
      ASSERT_TRUE(s1 && s2);
      EXPECT_EQ(s1->msg, s2->msg);
      EXPECT_EQ(s1->epoch, s2->epoch);
      ASSERT_TRUE(copying.b.Recv(s1->msg) && in_place.b.RecvInPlace(s2->msg));

      Result<SendResult> t1 = copying.b.Send(rb1.source());
      Result<SendResult> t2 = in_place.b.SendInPlace(rb2.source());
      ASSERT_TRUE(t1 && t2);
      EXPECT_EQ(t1->msg, t2->msg);
      ASSERT_EQ(t1->key.has_value(), t2->key.has_value());
      if (t1->key) {
        EXPECT_TRUE(std::ranges::equal(t1->key->k.view(), t2->key->k.view()));
      }
      Result<RecvResult> g1 = copying.a.Recv(t1->msg);
      Result<RecvResult> g2 = in_place.a.RecvInPlace(t2->msg);
      ASSERT_TRUE(g1 && g2);
      ASSERT_EQ(g1->key.has_value(), g2->key.has_value());
      if (g1->key) {
        EXPECT_TRUE(std::ranges::equal(g1->key->k.view(), g2->key->k.view()));
        ++keys;
      }
      EXPECT_EQ(testing::js(in_place.a), testing::js(copying.a));
      EXPECT_EQ(testing::js(in_place.b), testing::js(copying.b));
    }
    EXPECT_EQ(keys, 4);

    // A message of a later epoch and bytes that are no message.
    const Msg later = encode(Message{copying.a.Ep() + 5, MsgType::kNone, 0, {}});
    for (const Msg& bad : {later, Msg{0xff}}) {
      Result<RecvResult> r1 = copying.a.Recv(bad);
      Result<RecvResult> r2 = in_place.a.RecvInPlace(bad);
      ASSERT_FALSE(r1);
      ASSERT_FALSE(r2);
      EXPECT_EQ(r1.error().Message(), r2.error().Message());
    }
  }
}

// At width 192 no message is longer than 1 + 10 + 1 + 1 + 3 + 192 bytes, and
// one without a chunk is 4 bytes while the epoch is below 128.
TEST(StateExchange, MessageSizes) {
  SeededRandom ra(7), rb(8);
  Pair p = newPair();
  size_t longest = 0;
  bool sawBare = false;
  for (int step = 0; step < 100; ++step) {
    Result<SendResult> sa = p.a.Send(ra.source());
    ASSERT_TRUE(sa && p.b.Recv(sa->msg));
    Result<SendResult> sb = p.b.Send(rb.source());
    ASSERT_TRUE(sb && p.a.Recv(sb->msg));
    for (const Msg* m : {&sa->msg, &sb->msg}) {
      longest = std::max(longest, m->size());
      if (!HasChunk(typeOf(*m, 192))) {
        EXPECT_EQ(m->size(), 4u);
        sawBare = true;
      } else {
        EXPECT_EQ(m->size(), 4u + 1 + 192);  // index below 128
      }
    }
  }
  EXPECT_TRUE(sawBare);
  EXPECT_LE(longest, 208u);
}

}  // namespace
}  // namespace zelvo::core::spqr
