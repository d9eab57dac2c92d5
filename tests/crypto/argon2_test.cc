/*
 * Checks Argon2id against a published vector, then checks that its inputs matter and that bad ones
 * are refused. The cost is given as {passes, memory in KiB, lanes}, followed by the output length.
 * Bad parameters come back as an error in the Result, so a caller has to test it before taking the
 * value.
 */
#include "crypto/argon2.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "test_util.h"

namespace zelvo::crypto {
namespace {

// The reference implementation's Argon2id (version 1.3) vector: "password"
// with "somesalt", 2 passes over 64 MiB in one lane.
TEST(Argon2id, ReferenceVector) {
  Result<Secret> out = Argon2id(AsBytes("password"), AsBytes("somesalt"), {2, 1 << 16, 1}, 32);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(Hex(out->view()), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(Argon2id, EveryParameterCounts) {
  const Bytes salt(16, 7);
  Secret base = Argon2id(AsBytes("secret"), salt, {1, 64, 2}, 32).value();
  EXPECT_EQ(Argon2id(AsBytes("secret"), salt, {1, 64, 2}, 32).value().view().size(), 32u);
  EXPECT_EQ(Hex(Argon2id(AsBytes("secret"), salt, {1, 64, 2}, 32).value().view()), Hex(base.view()));
  // Each row departs from {1, 64, 2} in one field, so an equal output would point at the field
  // being ignored.
  const Argon2Cost others[] = {{2, 64, 2}, {1, 72, 2}, {1, 64, 1}, {1, 64, 4}};
  for (const Argon2Cost& c : others) {
    EXPECT_NE(Hex(Argon2id(AsBytes("secret"), salt, c, 32).value().view()), Hex(base.view()))
        << c.passes << " " << c.memory_kib << " " << c.lanes;
  }
  EXPECT_NE(Hex(Argon2id(AsBytes("secreT"), salt, {1, 64, 2}, 32).value().view()), Hex(base.view()));
}

TEST(Argon2id, RefusedParametersAreErrors) {
  const Bytes salt(16, 7);
  EXPECT_FALSE(Argon2id(AsBytes("x"), salt, {0, 64, 1}, 32));    // no pass
  EXPECT_FALSE(Argon2id(AsBytes("x"), salt, {1, 64, 0}, 32));    // no lane
  // Four lanes need 4 * 8 = 32 KiB.
  EXPECT_FALSE(Argon2id(AsBytes("x"), salt, {1, 8, 4}, 32));     // under 8 KiB per lane
  // One byte under the eight of "somesalt", which the vector above accepts.
  EXPECT_FALSE(Argon2id(AsBytes("x"), Bytes(7), {1, 64, 1}, 32));  // salt too short
}

}  // namespace
}  // namespace zelvo::crypto
