/*
 * Checks an encapsulation key that has been turned into bytes and back: the parsed key must behave
 * like the one it came from, and parsing must refuse wrong lengths and coefficients of q or more.
 * The fixture keeps a decapsulation key made from a fixed seed together with the encoded
 * encapsulation key; tests alter copies of those bytes and use the decapsulation key to open
 * results. EncapsulateWith takes its message from the caller, so two keys can be compared exactly,
 * while results of Encapsulate are checked by opening them.
 */
#include "core/mlkeminc/encapsulation_key.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/errors.h"
#include "helpers.h"

namespace zelvo::core::mlkeminc {
namespace {

using test_support::ByteStream;
using test_support::SetCoefficient;

class EncapsulationKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = NewDecapsKey(ByteStream(10).Next(64));
    ASSERT_TRUE(made);
    key_.emplace(*made);
    ek_ = key_->EncapsulationKey().Bytes();
  }
  // Empty until SetUp has made the key. A fatal assertion in SetUp keeps googletest from running
  // the test body, so the bodies dereference it unchecked.
  std::optional<DecapsKey> key_;
  Bytes ek_;
};

TEST_F(EncapsulationKeyTest, ParsedKeyIsTheSameKey) {
  auto parsed = ParseEncapsulationKey(ek_);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Bytes(), ek_);
  EXPECT_EQ(parsed->Header(), key_->Header());
  const Bytes m = ByteStream(11).Next(32);
  auto fromParsed = parsed->EncapsulateWith(m);
  auto fromKey = key_->EncapsulationKey().EncapsulateWith(m);
  ASSERT_TRUE(fromParsed && fromKey);
  EXPECT_EQ(fromParsed->ciphertext, fromKey->ciphertext);
  EXPECT_EQ(ToBytes(fromParsed->sharedSecret), ToBytes(fromKey->sharedSecret));
  auto opened = key_->Decaps(fromParsed->ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_EQ(ToBytes(*opened), ToBytes(fromParsed->sharedSecret));
}

TEST_F(EncapsulationKeyTest, RefusesOtherLengths) {
  // resize keeps the valid bytes in front, so the length alone is wrong; kKeyVectorBytes is a key
  // that has lost its ρ.
  for (size_t n : {size_t{0}, kKeyVectorBytes, kEncapsulationKeyBytes - 1, kEncapsulationKeyBytes + 1}) {
    Bytes bytes = ek_;
    bytes.resize(n);
    auto parsed = ParseEncapsulationKey(bytes);
    ASSERT_FALSE(parsed) << n << " bytes";
    EXPECT_TRUE(parsed.error().Is(ErrEncapsulationKey()));
  }
}

struct Coefficient {
  int poly, index;
  // Has to fit in 12 bits: with an even index, SetCoefficient would spill a larger value into the
  // neighbouring coefficient.
  uint16_t value;
  bool accepted;
};

void PrintTo(const Coefficient& c, std::ostream* os) {
  *os << "polynomial " << c.poly << ", coefficient " << c.index << " = " << c.value;
}

class EncapsulationKeyModulus : public EncapsulationKeyTest, public ::testing::WithParamInterface<Coefficient> {};

// FIPS 203's check: every 12-bit value of the key vector is below q, in any
// polynomial and in either half of a three-byte pair.
TEST_P(EncapsulationKeyModulus, ChecksEveryValueAgainstQ) {
  const Coefficient& c = GetParam();
  Bytes bytes = ek_;
  SetCoefficient(bytes, c.poly, c.index, c.value);
  auto parsed = ParseEncapsulationKey(bytes);
  EXPECT_EQ(parsed.has_value(), c.accepted);
  if (!c.accepted) {
    EXPECT_TRUE(parsed.error().Is(ErrEncapsulationKey()));
  }
}

// Two coefficients share the middle byte of three. 3329 is 0xD01: at index 0 it becomes 0x01 in
// byte 0 and 0xD in the low half of byte 1, at index 1 it becomes 0x1 in the high half of byte 1
// and 0xD0 in byte 2. 3328 is the largest value allowed.
INSTANTIATE_TEST_SUITE_P(Values, EncapsulationKeyModulus,
                         ::testing::Values(Coefficient{0, 0, 3329, false}, Coefficient{0, 1, 3329, false},
                                           Coefficient{1, 128, 4095, false}, Coefficient{2, 255, 3329, false},
                                           Coefficient{2, 254, 3330, false},
                                           Coefficient{0, 0, 3328, true}, Coefficient{2, 255, 3328, true},
                                           Coefficient{1, 7, 0, true}));

TEST_F(EncapsulationKeyTest, EncapsulateWithRefusesOtherMessageLengths) {
  const EncapsulationKey768 ek = key_->EncapsulationKey();
  for (size_t n : {0, 31, 33, 64}) {
    auto got = ek.EncapsulateWith(Bytes(n));
    ASSERT_FALSE(got) << n << " bytes";
    EXPECT_TRUE(got.error().Is(ErrMessageLength()));
  }
}

TEST_F(EncapsulationKeyTest, EncapsulateDrawsFreshRandomness) {
  const EncapsulationKey768 ek = key_->EncapsulationKey();
  const Encapsulation a = ek.Encapsulate(), b = ek.Encapsulate();
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_NE(ToBytes(a.sharedSecret), ToBytes(b.sharedSecret));
  for (const Encapsulation* e : {&a, &b}) {
    auto opened = key_->Decaps(e->ciphertext);
    ASSERT_TRUE(opened);
    EXPECT_EQ(ToBytes(*opened), ToBytes(e->sharedSecret));
  }
}

}  // namespace
}  // namespace zelvo::core::mlkeminc
