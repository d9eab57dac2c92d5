// Shared pieces of the post-quantum ratchet tests: a seeded random source
// and two states in one session.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/json.h"
#include "core/spqr/state.h"

namespace zelvo::core::spqr::testing {

// A repeatable random source: the same seed gives the same bytes.
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : rng_(seed) {}
  RandomSource source() {
    return [this](std::span<uint8_t> out) -> Status {
      for (uint8_t& b : out) b = static_cast<uint8_t>(rng_());
      return {};
    };
  }

 private:
  std::mt19937_64 rng_;
};

inline Bytes authKey(uint8_t fill = 0x5A) { return Bytes(32, fill); }

// A (responder false, key side of epoch 1) and B (responder true) at width w.
struct Pair {
  State a;
  State b;
};

inline Pair newPair(int w = 192, ByteView key = {}) {
  Bytes k = key.empty() ? authKey() : ToBytes(key);
  Result<State> a = initW(false, k, w);
  Result<State> b = initW(true, k, w);
  EXPECT_TRUE(a && b);
  return Pair{std::move(*a), std::move(*b)};
}

inline std::string js(const State& s) { return json::Encode(s); }

// A state read back from its own JSON.
inline State reload(const State& s) {
  Result<State> r = json::Decode<State>(js(s));
  EXPECT_TRUE(r) << r.error().Message();
  return r ? std::move(*r) : State();
}

}  // namespace zelvo::core::spqr::testing
