/*
 * Checks that Rand fills the length asked with bytes that do not repeat, that a library context
 * without a random source ends the process, and that Wipe clears just the span it is given.
 */
#include "crypto/random.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <set>
#include <string>

#include "base/secret.h"
#include "crypto/wipe.h"
#include "test_util.h"

namespace zelvo::crypto {
namespace {

TEST(Rand, GivesTheLengthAskedAndFreshBytes) {
  for (size_t n : {0, 1, 32, 1000}) EXPECT_EQ(Rand(n).size(), n);
  std::set<std::string> seen;
  // The set drops duplicates, so a size of 100 means no two draws were equal.
  for (int i = 0; i < 100; ++i) seen.insert(Hex(Rand(16)));
  EXPECT_EQ(seen.size(), 100u);
  Secret s(32);
  Rand(s.span());
  EXPECT_NE(Hex(s), Hex(Bytes(32, 0)));
}

TEST(RandDeathTest, NoRandomSourceStopsTheProcess) {
  // This style runs the binary again for the child process instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A library context whose only provider is the empty one has no random
  // source at all.
  EXPECT_DEATH(
      {
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(context, "null");
        uint8_t buf[16];
        RandFrom(context, buf);
      },
      "нет случайных чисел: .*drbg");
}

TEST(Wipe, ZeroesInPlaceAndKeepsTheSize) {
  Bytes b = {1, 2, 3, 4, 5};
  Wipe(b);
  EXPECT_EQ(b, Bytes(5, 0));
  Bytes part = {9, 9, 9, 9};
  Wipe(std::span<uint8_t>(part).subspan(1, 2));
  EXPECT_EQ(part, (Bytes{9, 0, 0, 9}));
  Bytes empty;
  Wipe(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace zelvo::crypto
