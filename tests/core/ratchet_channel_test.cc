// Two ratchets talking over a bad channel: messages are reordered within a
// window, duplicated and lost, and either side is saved to JSON and read back
// at random moments. Whatever happens, every message that arrives opens
// exactly once, every repeat is refused, and a refusal leaves the record's
// JSON as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>

#include "base/json.h"
#include "core/ratchet.h"
#include "crypto/errors.h"
#include "i18n/err.h"
#include "ratchet_session.h"

namespace zelvo::core {
namespace {

struct Packet {
  uint64_t id;
  Encrypted msg;
};

struct Settings {
  uint64_t seed;
  int events;
  size_t window;    // a message may overtake up to this many before it
  double loss;      // chance that a delivered packet is lost instead
  double repeat;    // chance that a delivered packet comes again later
  double reload;    // chance per event that one side is saved and read back
};

class Channel {
 public:
  explicit Channel(const Settings& s) : set_(s), rng_(s.seed) {
    Session session = NewSession();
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
  int Lost() const { return static_cast<int>(next_id_) - opened; }

  int opened = 0, out_of_order = 0, repeats_refused = 0, reloads = 0, steps = 0;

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
    Result<Bytes> pt = r.Decrypt(p.msg.header, p.msg.ciphertext);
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

  Settings set_;
  std::mt19937_64 rng_;
  Ratchet side_[2];
  std::deque<Packet> wire_[2];  // wire_[i]: packets on their way to side i
  std::map<uint64_t, bool> opened_;
  uint64_t next_id_ = 0;
};

TEST(RatchetChannel, EveryArrivingMessageOpensExactlyOnce) {
  const Settings runs[] = {
      {1, 6000, 8, 0.05, 0.05, 0.02},
      {2, 6000, 40, 0.10, 0.10, 0.05},
      {3, 4000, 1, 0.0, 0.20, 0.10},  // in order, many repeats
  };
  for (const Settings& s : runs) {
    SCOPED_TRACE("seed " + std::to_string(s.seed));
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
  }
}

}  // namespace
}  // namespace zelvo::core
