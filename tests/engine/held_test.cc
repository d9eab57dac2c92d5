// Held envelopes: the trim limits as a table, and holding, hint adoption,
// ageing and the stored list through an engine on the test world.
#include <gtest/gtest.h>

#include "engine/engine_world.h"
#include "engine/wire/held.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

using testing::EngineWorld;

constexpr char kA[] = "00000000000000a1";
constexpr char kB[] = "00000000000000b1";

Bytes Key(uint8_t k) { return Bytes(32, k); }

// Runs of entries appended in order (oldest first); each entry's envelope
// is its position in the list.
struct Batch {
  std::string hint;
  uint8_t key;
  int count;
};

std::vector<HeldEnv> Build(const std::vector<Batch>& runs) {
  std::vector<HeldEnv> held;
  for (const Batch& r : runs) {
    for (int i = 0; i < r.count; ++i) {
      const auto n = static_cast<uint16_t>(held.size());
      held.push_back(HeldEnv{Bytes{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                             int64_t{1000} + n, Key(r.key), r.hint});
    }
  }
  return held;
}

std::vector<int> Positions(const std::vector<HeldEnv>& held) {
  std::vector<int> at;
  for (const HeldEnv& h : held) at.push_back(h.Env[0] << 8 | h.Env[1]);
  return at;
}

std::vector<int> Span(int from, int to) {  // [from, to)
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TrimHeldTest, LimitsKeepTheNewest) {
  std::vector<Batch> nine_hints;
  for (int h = 0; h < 9; ++h) nine_hints.push_back({"c" + std::to_string(h), static_cast<uint8_t>(10 + h), 8});
  std::vector<Batch> forged;  // one key posing as nine contacts, after three real ones of contact A
  forged.push_back({kA, 1, 3});
  for (int h = 0; h < 9; ++h) forged.push_back({"c" + std::to_string(h), 99, 8});
  struct Case {
    const char* name;
    std::vector<Batch> runs;
    std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {"ten from one device of a contact", {{kA, 1, 10}}, Span(2, 10)},
      {"unhinted from other devices", {{kA, 1, 10}, {"", 2, 1}, {"", 3, 5}}, Join(Span(2, 10), Span(12, 16))},
      {"nine contacts, eight each", nine_hints, Span(8, 72)},
      {"per-hint limit leaves room for other hints", {{kA, 1, 9}, {kB, 2, 2}}, Span(1, 11)},
      {"one key over several hints", {{kA, 5, 6}, {kB, 5, 6}}, Span(4, 12)},
      {"one key forging nine contacts keeps the real ones", forged, Join(Span(0, 3), Span(67, 75))},
      {"one key mixing hinted and unhinted", {{"", 7, 3}, {kA, 7, 7}}, Span(2, 10)},
      {"within every limit", {{kA, 1, 2}, {"", 2, 4}, {kB, 3, 8}}, Span(0, 14)},
  };
  for (const Case& c : cases) {
    std::vector<HeldEnv> held = Build(c.runs);
    TrimHeld(held);
    EXPECT_EQ(Positions(held), c.kept) << c.name;
  }
}

class HeldTest : public EngineWorld {
 protected:
  void SetUp() override {
    e_ = Open();
    ASSERT_TRUE(e_);
  }
  int64_t Now() const { return clock_.Now().count(); }
  std::vector<HeldEnv> Held() { return EngineInternals::Held(*e_); }

  std::unique_ptr<Engine> e_;
};

TEST_F(HeldTest, HoldingAndHints) {
  const Bytes env1 = {1}, env2 = {2}, env3 = {3};
  struct Step {
    Bytes env;
    uint8_t key;  // 0: no device key
    std::string hint;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<HeldEnv> want;  // At filled in below
  };
  const std::vector<Case> cases = {
      {"no device key: dropped", {{env1, 0, kA}}, {}},
      {"the same envelope twice", {{env1, 1, ""}, {env1, 1, ""}}, {{env1, 0, Key(1), ""}}},
      {"a second holding brings the hint", {{env1, 1, ""}, {env1, 1, kA}}, {{env1, 0, Key(1), kA}}},
      {"a held hint is not replaced", {{env1, 1, kA}, {env1, 1, kB}}, {{env1, 0, Key(1), kA}}},
      {"a stray is adopted by a later hint from its device",
       {{env1, 1, ""}, {env2, 2, ""}, {env3, 1, kB}},
       {{env1, 0, Key(1), kB}, {env2, 0, Key(2), ""}, {env3, 0, Key(1), kB}}},
      {"a new envelope takes the hint its device has",
       {{env1, 1, kA}, {env2, 1, ""}},
       {{env1, 0, Key(1), kA}, {env2, 0, Key(1), kA}}},
      {"a hint given to a held envelope reaches its device's strays",
       {{env1, 1, ""}, {env2, 1, ""}, {env1, 1, kA}},
       {{env1, 0, Key(1), kA}, {env2, 0, Key(1), kA}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e_->Close();
    disk_ = std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
    e_ = Open();
    const int64_t at = Now();
    for (const Step& s : c.steps) {
      EngineInternals::Hold(*e_, s.env, 0, s.key == 0 ? Bytes{} : Key(s.key), s.hint);
      clock_.Advance(10);
    }
    std::vector<HeldEnv> want = c.want;
    for (HeldEnv& h : want) h.At = at + 10 * (h.Env[0] - 1);
    EXPECT_EQ(Held(), want);
    // The list is stored and read back at the next opening.
    e_->Close();
    e_ = Open();
    EXPECT_EQ(Held(), want);
  }
}

TEST_F(HeldTest, HeldAtIsKept) {
  EngineInternals::Hold(*e_, Bytes{1}, 12'345, Key(1), kA);
  ASSERT_EQ(Held().size(), 1u);
  EXPECT_EQ(Held()[0].At, 12'345);
}

TEST_F(HeldTest, AgeingAtSevenDays) {
  // A retry and the sweep both drop an entry once it is more than seven
  // days old, and keep one exactly seven days old.
  for (bool by_retry : {true, false}) {
    SCOPED_TRACE(by_retry ? "retry" : "sweep");
    const int64_t now = Now();
    EngineInternals::Hold(*e_, Bytes{1}, now - kHeldMaxAgeMs - 1, Key(1), kA);
    EngineInternals::Hold(*e_, Bytes{2}, now - kHeldMaxAgeMs, Key(1), kA);
    EngineInternals::Hold(*e_, Bytes{3}, now - kHeldMaxAgeMs + 1, Key(1), kA);
    if (by_retry) {
      // Device 1 is still unknown: nothing is opened, the old entry goes.
      EXPECT_EQ(EngineInternals::RetryHeld(*e_), 0u);
    } else {
      EngineInternals::PruneHeld(*e_);
    }
    std::vector<HeldEnv> want = {{Bytes{2}, now - kHeldMaxAgeMs, Key(1), kA},
                                 {Bytes{3}, now - kHeldMaxAgeMs + 1, Key(1), kA}};
    EXPECT_EQ(Held(), want);
    e_->Close();
    e_ = Open();
    EXPECT_EQ(Held(), want);
    clock_.Advance(2);
    EngineInternals::PruneHeld(*e_);
    EXPECT_TRUE(Held().empty());
  }
}

TEST_F(HeldTest, RetryLeavesUnknownDevicesAndConsumesTheRest) {
  // An entry without a device key (as an older list may hold) is opened
  // again at once; these bytes are no envelope, so the opening refuses it
  // and it leaves the list. An entry whose device is still unknown stays.
  e_->Close();
  const std::vector<HeldEnv> stored = {{Bytes{9}, Now(), Key(1), kA}, {Bytes{8}, Now(), {}, ""}};
  ASSERT_TRUE(OpenStore()->Put("held", stored));
  e_ = Open();
  ASSERT_EQ(Held(), stored);
  EXPECT_EQ(EngineInternals::RetryHeld(*e_), 0u);
  EXPECT_EQ(Held(), std::vector<HeldEnv>{stored[0]});
}

TEST_F(HeldTest, UnreadableListReadsAsEmpty) {
  e_->Close();
  const std::string junk = "not json";
  ASSERT_TRUE(OpenStore()->PutRaw("held", Bytes(junk.begin(), junk.end())));
  e_ = Open();
  EXPECT_TRUE(Held().empty());
}

}  // namespace
}  // namespace zelvo::engine
