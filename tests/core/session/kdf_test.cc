/*
 * Checks the ikdf key derivation against a plain HKDF call, and that it wipes its inputs and
 * depends on the label and the order of the parts.
 */
#include "core/session/kdf.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/hkdf.h"
#include "crypto/random.h"

namespace zelvo::core {
namespace {

// This is also true for an empty buffer, so the wipe test checks the size as well.
bool allZero(const Bytes& b) {
  return std::ranges::all_of(b, [](uint8_t x) { return x == 0; });
}

TEST(Ikdf, IsHkdfOverFFPrefixAndPartsWithAZeroSalt) {
  Bytes a = crypto::Rand(32), b = crypto::Rand(32), c = crypto::Rand(5);
  Bytes ikm(32, 0xFF);
  // The expected input is gathered before ikdf runs, because ikdf wipes a, b and c.
  for (const Bytes* part : {&a, &b, &c}) ikm.insert(ikm.end(), part->begin(), part->end());
  Secret want = crypto::HKDF(ikm, Bytes(32, 0), "zelvo-x3dh-v1", 32);

  Secret got = ikdf(kX3DHLabel, {a, b, c});
  EXPECT_EQ(got.size(), 32u);
  EXPECT_TRUE(ConstantTimeEqual(got, want));
}

TEST(Ikdf, WipesEveryPartItTakes) {
  Bytes a = crypto::Rand(32), b = crypto::Rand(32), c = crypto::Rand(32), d = crypto::Rand(32);
  Secret key = ikdf(kPQXDHLabel, {a, b, c, d});
  EXPECT_FALSE(key.empty());
  for (const Bytes* part : {&a, &b, &c, &d}) {
    EXPECT_EQ(part->size(), 32u);  // wiped in place, not emptied
    EXPECT_TRUE(allZero(*part));
  }
}

TEST(Ikdf, LabelAndOrderOfPartsMatter) {
  const Bytes x = crypto::Rand(32), y = crypto::Rand(32);
  // The parts are taken by value, so ikdf wipes the copies and x and y stay usable for the next
  // derivation.
  auto derive = [](std::string_view label, Bytes p, Bytes q) { return ikdf(label, {p, q}); };
  Secret base = derive(kResetLabel, x, y);
  EXPECT_FALSE(ConstantTimeEqual(base, derive(kDevXLabel, x, y)));
  EXPECT_FALSE(ConstantTimeEqual(base, derive(kResetLabel, y, x)));
  EXPECT_TRUE(ConstantTimeEqual(base, derive(kResetLabel, x, y)));
}

}  // namespace
}  // namespace zelvo::core
