// Shared pieces of the erasure code's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "base/bytes.h"

namespace zelvo::core::spqr::testing {

// `len` bytes from `rng`, so a failing case repeats with its seed.
inline Bytes randomPayload(size_t len, std::mt19937_64& rng) {
  Bytes b(len);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

}  // namespace zelvo::core::spqr::testing
