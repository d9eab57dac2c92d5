// Two ratchets talking over a bad channel: messages are reordered within a
// window, duplicated and lost, and either side is saved to JSON and read back
// at random moments. Whatever happens, every message that arrives opens
// exactly once, every repeat is refused, and a refusal leaves the record's
// JSON as it was. Sessions with a post-quantum half (started by PQXDH or
// from a seed) run the same way; there a first arrival may also be refused
// when the receiver has dropped its epoch's chains or is locked and the
// message came without a post-quantum part, and both sides must agree on
// every post-quantum epoch they reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <ostream>
#include <random>
#include <string>

#include "base/json.h"
#include "core/session/ratchet.h"
#include "crypto/errors.h"
#include "i18n/err.h"
#include "core/ratchet_session.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

struct Packet {
  uint64_t id;
  Encrypted msg;
};

enum class Start { kClassic, kPQXDH, kSeed };

const char* name(Start s) {
  switch (s) {
    case Start::kClassic: return "classic";
    case Start::kPQXDH: return "PQXDH";
    case Start::kSeed: return "seed";
  }
  return "";
}

void PrintTo(Start s, std::ostream* os) { *os << name(s); }

struct Settings {
  uint64_t seed;
  int events;
  size_t window;    // a message may overtake up to this many before it
  double loss;      // chance that a delivered packet is lost instead
  double repeat;    // chance that a delivered packet comes again later
  double reload;    // chance per event that one side is saved and read back
  Start start = Start::kClassic;
};

class Channel {
 public:
  explicit Channel(const Settings& s) : set_(s), rng_(s.seed) {
    Session session = s.start == Start::kPQXDH ? NewPQXDHSession()
                      : s.start == Start::kSeed ? NewSeedSession()
                                                : NewSession();
    side_[0] = std::move(session.alice);
    side_[1] = std::move(session.bob);
  }

  void Run() {
    for (int e = 0; e < set_.events; ++e) {
      double roll = uniform();
      if (roll < set_.reload) {
        reload(pick(2));
      } else if (roll < 0.47) {
        send(pick(2));
      } else {
        deliverOne(pick(2), /*may_lose=*/true);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Drain both ways without losses: every copy still on the wire arrives.
    for (int to : {0, 1}) {
      while (!wire_[to].empty() && !::testing::Test::HasFatalFailure()) deliverOne(to, /*may_lose=*/false);
    }
  }

  // Messages sent whose every copy was lost.
  int Lost() const { return static_cast<int>(next_id_) - opened - expired; }

  // The post-quantum root key of each epoch as each side saw it.
  const std::map<uint64_t, Bytes>& Roots(int side) const { return roots_[side]; }

  int opened = 0, out_of_order = 0, repeats_refused = 0, reloads = 0, steps = 0;
  int expired = 0;      // first arrivals refused as the post-quantum half allows
  int pq_parts = 0;     // messages sent with a post-quantum part

 private:

  double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  void send(int from) {
    Ratchet& r = side_[from];
    uint64_t id = next_id_;
    Result<Encrypted> m = r.Encrypt(ToBytes(text(id)));
    if (!m) {
      // Only the responder before its first read may not send.
      ASSERT_TRUE(m.error().Is(i18n::E("err.core.sessionNotReady"))) << m.error().Message();
      ASSERT_EQ(from, 1);
      ASSERT_TRUE(r.CKr.empty());
      return;
    }
    if (m->header.N == 0 && m->header.PN > 0) ++steps;
    if (!m->header.PQ.empty()) ++pq_parts;
    noteRoot(from);
    ++next_id_;
    opened_[id] = false;
    wire_[1 - from].push_back(Packet{id, *std::move(m)});
  }

  void deliverOne(int to, bool may_lose) {
    std::deque<Packet>& q = wire_[to];
    if (q.empty()) return;
    size_t at = rng_() % std::min(q.size(), set_.window);
    Packet p = q[at];
    q.erase(q.begin() + static_cast<std::ptrdiff_t>(at));
    if (at > 0) ++out_of_order;

    if (may_lose && uniform() < set_.loss) return;  // this copy is lost
    if (may_lose && uniform() < set_.repeat) {
      q.insert(q.begin() + static_cast<std::ptrdiff_t>(rng_() % (q.size() + 1)), p);
    }

    Ratchet& r = side_[to];
    bool& was_opened = opened_[p.id];
    // Only a repeat may fail, so only then is the record's JSON needed.
    std::string before = was_opened ? json::Encode(r) : std::string();
    // Refusals the post-quantum half makes by design: the receiver is
    // locked and the message has no post-quantum part (sent while its
    // sender waited), or the message's epoch chains are already dropped.
    const Header& h = p.msg.header;
    const bool may_expire = (h.PQ.empty() && r.PQLock) || (!h.PQ.empty() && h.PE + 1 < r.PQSendEp);
    if (!was_opened && may_expire) before = json::Encode(r);
    Result<Bytes> pt = r.Decrypt(p.msg.header, p.msg.ciphertext);
    if (!was_opened && !pt && may_expire) {
      ASSERT_TRUE(pt.error().Is(crypto::ErrDecrypt())) << pt.error().Message();
      ASSERT_EQ(json::Encode(r), before) << "a refused message changed the record";
      was_opened = true;  // its repeats are refused too
      ++expired;
      return;
    }
    noteRoot(to);
    if (!was_opened) {
      ASSERT_TRUE(pt) << "message " << p.id << ": " << pt.error().Message();
      ASSERT_EQ(AsString(*pt), text(p.id));
      was_opened = true;
      ++opened;
    } else {
      ASSERT_FALSE(pt) << "message " << p.id << " opened twice";
      ASSERT_TRUE(pt.error().Is(crypto::ErrDecrypt())) << pt.error().Message();
      ASSERT_EQ(json::Encode(r), before) << "a refused repeat changed the record";
      ++repeats_refused;
    }
  }

  void reload(int who) {
    std::string saved = json::Encode(side_[who]);
    Result<Ratchet> back = json::Decode<Ratchet>(saved);
    ASSERT_TRUE(back) << back.error().Message();
    ASSERT_EQ(json::Encode(*back), saved);
    side_[who] = *std::move(back);
    ++reloads;
  }

  static std::string text(uint64_t id) { return "message " + std::to_string(id); }

  // Roots change only with the epoch: a side that sees another root for an
  // epoch it had already reached is wrong.
  void noteRoot(int who) {
    const Ratchet& r = side_[who];
    if (!r.HasPQ()) return;
    Bytes root = ToBytes(r.PQRoot.view());
    auto [at, fresh] = roots_[who].try_emplace(r.PQEpoch, root);
    ASSERT_TRUE(fresh || at->second == root) << "epoch " << r.PQEpoch << " changed its root";
  }

  Settings set_;
  std::mt19937_64 rng_;
  Ratchet side_[2];
  std::deque<Packet> wire_[2];  // wire_[i]: packets on their way to side i
  std::map<uint64_t, bool> opened_;
  std::map<uint64_t, Bytes> roots_[2];
  uint64_t next_id_ = 0;
};

class RatchetChannel : public ::testing::TestWithParam<Start> {};

TEST_P(RatchetChannel, EveryArrivingMessageOpensExactlyOnce) {
  const Start start = GetParam();
  const uint64_t base = 3 * static_cast<uint64_t>(start);
  const Settings runs[] = {
      {base + 1, 6000, 8, 0.05, 0.05, 0.02, start},
      {base + 2, 6000, 40, 0.10, 0.10, 0.05, start},
      {base + 3, 4000, 1, 0.0, 0.20, 0.10, start},  // in order, many repeats
  };
  for (const Settings& s : runs) {
    SCOPED_TRACE(Cat("seed ", std::to_string(s.seed)));
    Channel c(s);
    c.Run();
    if (::testing::Test::HasFatalFailure()) return;
    // The run went through what it claims to test.
    EXPECT_GT(c.opened, 1000);
    EXPECT_GT(c.repeats_refused, 100);
    EXPECT_GT(c.reloads, 50);
    EXPECT_GT(c.steps, 100);
    if (s.window > 1) {
      EXPECT_GT(c.out_of_order, 100);
    }
    if (s.loss > 0) {
      EXPECT_GT(c.Lost(), 50);
    } else {
      EXPECT_EQ(c.Lost(), 0);
    }
    if (s.start == Start::kClassic) {
      EXPECT_EQ(c.pq_parts, 0);
      EXPECT_EQ(c.expired, 0);
      continue;
    }
    // Refusals by design stay rare, and in order there are none.
    EXPECT_LT(c.expired, c.opened / 20);
    if (s.window == 1) {
      EXPECT_EQ(c.expired, 0);
    }
    // At least five post-quantum epochs, the same on both sides.
    const std::map<uint64_t, Bytes>& a = c.Roots(0);
    const std::map<uint64_t, Bytes>& b = c.Roots(1);
    ASSERT_FALSE(a.empty() || b.empty());
    uint64_t reached = std::min(a.rbegin()->first, b.rbegin()->first);
    EXPECT_GE(reached, 5u);
    for (uint64_t e = 0; e <= reached; ++e) {
      ASSERT_TRUE(a.contains(e) && b.contains(e)) << "epoch " << e << " skipped";
      EXPECT_EQ(a.at(e), b.at(e)) << "epoch " << e;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, RatchetChannel,
                         ::testing::Values(Start::kClassic, Start::kPQXDH, Start::kSeed),
                         [](const auto& info) { return std::string(name(info.param)); });

}  // namespace
}  // namespace zelvo::core
