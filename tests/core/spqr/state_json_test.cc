/*
 * Checks the JSON form in which a ratchet state is stored, and Clone. Two seeded states are driven
 * by runUntil to the point a test needs and written out with js; keysOf and withMember then
 * inspect or edit that text, and edited text is read back to see whether it is taken or refused. A
 * state writes only the fields its current step holds, so the member list changes from state to
 * state. A refused read must leave its target as it was, and a step on a clone must not move the
 * original.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/spqr/errors.h"
#include "core/spqr/ratchet_helpers.h"

namespace zelvo::core::spqr {
namespace {

using testing::js;
using testing::newPair;
using testing::Pair;
using testing::SeededRandom;

// Runs strict alternation until `until` holds after some operation.
void runUntil(Pair& p, SeededRandom& ra, SeededRandom& rb, const std::function<bool()>& until) {
  // The condition is tested at the top of a round and again after B's Recv, so the pair stops
  // either with both messages of a round delivered or with only A's. A condition that already
  // holds runs no step.
  for (int i = 0; i < 200 && !until(); ++i) {
    Result<SendResult> sa = p.a.Send(ra.source());
    ASSERT_TRUE(sa && p.b.Recv(sa->msg));
    if (until()) return;
    Result<SendResult> sb = p.b.Send(rb.source());
    ASSERT_TRUE(sb && p.a.Recv(sb->msg));
  }
  // The loop also ends after 200 rounds; this turns a condition that was not reached into a
  // failure.
  ASSERT_TRUE(until());
}

// Names come out in the order of the text, so comparing the result with a vector checks the order
// too.
std::vector<std::string> keysOf(const std::string& text) {
  std::vector<std::string> names;
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v);
  for (const json::Member& m : v->as_object()) names.push_back(m.name);
  return names;
}

// `text` with the top-level member `name` set to the JSON `raw` (added when
// missing), or removed when `raw` is empty.
std::string withMember(const std::string& text, const std::string& name, const std::string& raw) {
  // A replaced member moves to the end of the object, so a successful read of edited text also
  // shows that the order of members does not matter there.
  json::Value v = *json::Parse(text);
  auto& obj = v.as_object();
  std::erase_if(obj, [&](const json::Member& m) { return m.name == name; });
  if (!raw.empty()) obj.push_back({name, *json::Parse(raw)});
  return json::Serialize(v);
}

std::string b64(size_t n) { return "\"" + Base64(Bytes(n, 3)) + "\""; }

TEST(StateJson, KeysInOrderAndOnlyTheFieldsAStateHolds) {
  using S = StateName;
  // onA picks the side whose state is examined: in epoch 1, A is the key side and B the ciphertext
  // side. B starts in kNoHeaderReceived, so that row runs no step.
  struct Case {
    S st;
    bool onA;
    std::vector<std::string> keys;
  } cases[] = {
      {S::kKeysUnsampled, true, {"w", "st", "ep", "auth"}},
      {S::kNoHeaderReceived, false, {"w", "st", "ep", "auth", "dec"}},
      {S::kHeaderSent, true, {"w", "st", "ep", "auth", "dk", "enc", "dec"}},
      {S::kEkSentCt1Received, true, {"w", "st", "ep", "auth", "dk", "ct1", "dec"}},
      {S::kCt1Sampled, false, {"w", "st", "ep", "auth", "hdr", "m", "ct1", "enc", "dec"}},
      {S::kCt2Sampled, false, {"w", "st", "ep", "auth", "enc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.st)));
    SeededRandom ra(1), rb(2);
    Pair p = newPair();
    runUntil(p, ra, rb, [&] { return (c.onA ? p.a : p.b).St() == c.st; });
    std::string text = js(c.onA ? p.a : p.b);
    EXPECT_EQ(keysOf(text), c.keys) << text;
    EXPECT_NE(text.find("\"st\":\"" + std::string(Name(c.st)) + "\""), std::string::npos);
    EXPECT_EQ(keysOf(withMember(text, "auth", "")).size(), c.keys.size() - 1);
  }
  // The other branch of the ciphertext side: the key vector complete by a
  // type 2 message before ct1's arrival is known. B reads two A messages
  // in a row, so it sees the vector without the acknowledgement.
  SeededRandom ra(1), rb(2);
  Pair p = newPair();
  runUntil(p, ra, rb, [&] { return p.b.St() == StateName::kCt1Sampled; });
  // A has read just one of ct1's five chunks, so it goes on sending key-vector chunks without an
  // acknowledgement. Six of them complete the vector, which fits the bound of eight.
  for (int i = 0; i < 8 && p.b.St() == StateName::kCt1Sampled; ++i) {
    ASSERT_TRUE(p.b.Recv(p.a.Send(ra.source())->msg));
  }
  ASSERT_EQ(p.b.St(), StateName::kEkReceivedCt1Sampled);
  EXPECT_EQ(keysOf(js(p.b)), (std::vector<std::string>{"w", "st", "ep", "auth", "hdr", "ekv", "m", "ct1", "enc"}));
}

TEST(StateJson, ReadingRefusesStatesThatFailTheirChecksAndKeepsTheTarget) {
  SeededRandom ra(1), rb(2);
  Pair p = newPair();
  // In kCt1Sampled B holds hdr, m, ct1, enc and dec at once, so one good text can be damaged in
  // each of these fields.
  runUntil(p, ra, rb, [&] { return p.b.St() == StateName::kCt1Sampled; });
  const std::string good = js(p.b);
  struct Case {
    const char* name;
    const char* member;
    std::string raw;
    const Error* want;
  } cases[] = {
      {"unknown state name", "st", "\"Bogus\"", &ErrCorruptState()},
      {"no state name", "st", "", &ErrCorruptState()},
      {"width 64", "w", "64", &ErrCorruptState()},
      {"width 32 with chunks of 192", "w", "32", &ErrCorruptState()},
      {"epoch 0", "ep", "0", &ErrCorruptState()},
      {"epoch at the top of the range", "ep", "18446744073709551615", &ErrCorruptState()},
      {"root of 31 bytes", "auth", "{\"r\":" + b64(31) + ",\"m\":" + b64(32) + "}", &ErrCorruptState()},
      {"no authenticator", "auth", "", &ErrCorruptState()},
      {"header of 63 bytes", "hdr", b64(63), &ErrCorruptState()},
      {"m of 31 bytes", "m", b64(31), &ErrCorruptState()},
      {"no ct1", "ct1", "", &ErrCorruptState()},
      {"encoder payload of 96 bytes", "enc", "{\"w\":192,\"i\":0,\"m\":" + b64(96) + "}", &ErrCorruptState()},
      {"encoder of width 32", "enc", "{\"w\":32,\"i\":0,\"m\":" + b64(960) + "}", &ErrCorruptState()},
      {"no encoder", "enc", "", &ErrCorruptState()},
      {"decoder for 960 bytes", "dec",
       "{\"w\":192,\"n\":480,\"p\":[" + [] {
         std::string s;
         for (int i = 0; i < 96; ++i) s += i ? ",\"\"" : "\"\"";
         return s;
       }() + "]}",
       &ErrCorruptState()},
      {"no decoder", "dec", "", &ErrCorruptState()},
      {"encoder with an odd payload", "enc", "{\"w\":192,\"i\":0,\"m\":" + b64(959) + "}", &ErrCodeLength()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<json::Value> doc = json::Parse(withMember(good, c.member, c.raw));
    ASSERT_TRUE(doc);
    // The target is a valid state of the other side, so a read that stored some fields before
    // failing would show up in its JSON.
    State target = p.a.Clone();
    const std::string before = js(target);
    Status s = json::ReadValue(*doc, target);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(*c.want)) << s.error().Message();
    EXPECT_EQ(js(target), before);
  }
  // Fields a state does not need are not checked.
  Result<State> extra = json::Decode<State>(withMember(js(p.a), "ekv", b64(5)));
  // A is in kHeaderSent, which has no ekv member, so five bytes under that name do no harm.
  ASSERT_TRUE(extra) << extra.error().Message();
}

TEST(StateJson, ReadBackWritesTheSameBytesAndNullIsNoState) {
  SeededRandom ra(1), rb(2);
  Pair p = newPair(32);
  runUntil(p, ra, rb, [&] { return p.b.St() == StateName::kCt1Acknowledged; });
  for (const State* s : {&p.a, &p.b}) {
    Result<State> back = json::Decode<State>(js(*s));
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(js(*back), js(*s));
    EXPECT_EQ(back->St(), s->St());
    EXPECT_EQ(back->W(), 32);
  }
  Result<State> none = json::Decode<State>("null");
  // Reading null succeeds, so success alone does not mean a usable state; St() tells the
  // difference.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->St(), StateName::kNone);
}

TEST(StateClone, IsIndependentAndBehavesLikeTheOriginal) {
  SeededRandom ra(1), rb(2);
  Pair p = newPair();
  runUntil(p, ra, rb, [&] { return p.a.St() == StateName::kHeaderSent; });
  State copy = p.a.Clone();
  const std::string before = js(p.a);
  EXPECT_EQ(js(copy), before);
  // A drew its random bytes on its first Send. From kHeaderSent a Send needs none, which is why
  // copy and original give equal messages below without a seeded source.
  Result<SendResult> fromCopy = copy.Send();
  ASSERT_TRUE(fromCopy);
  EXPECT_EQ(js(p.a), before) << "the original did not move";
  Result<SendResult> fromOriginal = p.a.Send();
  ASSERT_TRUE(fromOriginal);
  EXPECT_EQ(fromOriginal->msg, fromCopy->msg);
  EXPECT_EQ(js(p.a), js(copy));
}

}  // namespace
}  // namespace zelvo::core::spqr
