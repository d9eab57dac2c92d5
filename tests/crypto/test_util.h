// Helpers shared by the crypto tests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "base/bytes.h"
#include "base/encoding.h"

namespace zelvo::crypto {

// Hex test vectors are written by hand; a typo must fail loudly.
inline Bytes H(std::string_view hex) {
  auto b = Unhex(hex);
  EXPECT_TRUE(b.has_value()) << "bad hex in test vector: " << hex;
  return b.value_or(Bytes{});
}

}  // namespace zelvo::crypto
