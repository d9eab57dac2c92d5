// Shared pieces of the erasure code's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "base/bytes.h"
#include "core/spqr/erasure.h"

namespace zelvo::core::spqr::testing {

// `len` bytes from `rng`, so a failing case repeats with its seed.
inline Bytes randomPayload(size_t len, std::mt19937_64& rng) {
  Bytes b(len);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Lane i's points as a list, to compare with an expected one.
inline std::vector<Pt> lanePoints(const Decoder& dec, size_t i) {
  const std::span<const Pt> lane = dec.Lane(i);
  return {lane.begin(), lane.end()};
}

}  // namespace zelvo::core::spqr::testing
