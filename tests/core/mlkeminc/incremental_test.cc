/*
 * Tests encapsulation done in two steps. Encaps1 needs only the 64-byte header and gives the first
 * ciphertext part, the shared secret and a state; Encaps2 takes that state with the header and key
 * vector and gives the second part. Joined, the parts must equal a one-shot encapsulation of the
 * same message. The state must come through refused and repeated calls unchanged, and after the
 * caller wipes it Encaps2 must refuse it. Fixed byte sources replace randomness wherever exact
 * results are compared.
 */
#include "core/mlkeminc/incremental.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/errors.h"
#include "crypto/keccak.h"
#include "helpers.h"

namespace zelvo::core::mlkeminc {
namespace {

using test_support::ByteStream;
using test_support::SetCoefficient;
using test_support::SourceOver;

// The key side's key, and the ciphertext side's first step on its header.
class IncrementalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = NewDecapsKey(ByteStream(20).Next(64));
    ASSERT_TRUE(made);
    key_.emplace(*made);
    header_ = key_->Header();
    vector_ = key_->EKVector();
    m_ = ByteStream(21).Next(32);
    // Encaps1 reads its 32-byte message from the source, so a source over m_ fixes everything it
    // returns.
    auto first = Encaps1(SourceOver(m_), header_);
    ASSERT_TRUE(first) << first.error().Message();
    first_.emplace(std::move(*first));
  }

  std::optional<DecapsKey> key_;
  Bytes header_, vector_, m_;
  // Tests may wipe or reuse this state freely, because googletest builds a new fixture object for
  // each test.
  std::optional<Encaps1Result> first_;
};

TEST(Encaps, TwoStepsEqualOneShotForRandomKeysAndMessages) {
  ByteStream bytes(30);
  for (int i = 0; i < 16; ++i) {
    auto key = NewDecapsKey(bytes.Next(64));
    ASSERT_TRUE(key);
    // The same message goes both ways: EncapsulateWith gets it as an argument, Encaps1 reads it
    // from its source.
    const Bytes m = bytes.Next(32);
    auto whole = key->EncapsulationKey().EncapsulateWith(m);
    ASSERT_TRUE(whole);

    auto first = Encaps1(SourceOver(m), key->Header());
    ASSERT_TRUE(first);
    auto ct2 = Encaps2(first->state, key->Header(), key->EKVector());
    ASSERT_TRUE(ct2);
    EXPECT_EQ(Concat(first->ct1, *ct2), whole->ciphertext);
    EXPECT_EQ(ToBytes(first->sharedSecret), ToBytes(whole->sharedSecret));
    auto opened = key->Decaps(Concat(first->ct1, *ct2));
    ASSERT_TRUE(opened);
    EXPECT_EQ(ToBytes(*opened), ToBytes(first->sharedSecret));
  }
}

TEST_F(IncrementalTest, Encaps1IsDeterministicInTheSourceBytes) {
  auto again = Encaps1(SourceOver(m_), header_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ct1, first_->ct1);
  EXPECT_EQ(ToBytes(again->sharedSecret), ToBytes(first_->sharedSecret));
  // Encaps2 receives nothing else from the first step, so equal states matter as much as equal
  // ciphertext parts.
  EXPECT_TRUE(again->state == first_->state);
  EXPECT_FALSE(again->state.wiped);
  EXPECT_EQ(ToBytes(again->state.m), m_);
}

TEST_F(IncrementalTest, Encaps1WithoutSourceUsesTheSystemSource) {
  auto a = Encaps1(nullptr, header_), b = Encaps1(nullptr, header_);
  ASSERT_TRUE(a && b);
  // With one header and a deterministic Encaps1, different ciphertext parts can only come from
  // different random bytes.
  EXPECT_NE(a->ct1, b->ct1);
  auto ct2 = Encaps2(a->state, header_, vector_);
  ASSERT_TRUE(ct2);
  auto opened = key_->Decaps(Concat(a->ct1, *ct2));
  ASSERT_TRUE(opened);
  EXPECT_EQ(ToBytes(*opened), ToBytes(a->sharedSecret));
}

TEST_F(IncrementalTest, Encaps1PassesOnTheSourceError) {
  const Error dry = Error::New("dry source");
  // The returned status decides, not the buffer: a source that has already written a byte and then
  // fails must still make Encaps1 fail, with the source's own error.
  auto failing = [&dry](std::span<uint8_t> out) -> Status {
    out[0] = 0xAA;  // wrote part before failing
    return Fail(dry);
  };
  auto got = Encaps1(failing, header_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(dry));

  // One byte short of the message: SourceOver finds 32 > 31 and fails before it copies anything.
  auto shortSource = Encaps1(SourceOver(Bytes(31, 1)), header_);
  ASSERT_FALSE(shortSource);
  EXPECT_EQ(shortSource.error().Message(), "test source: out of bytes");
}

TEST_F(IncrementalTest, Encaps1RefusesHeadersOfOtherLengthsBeforeReading) {
  for (size_t n : {0, 32, 63, 65}) {
    int calls = 0;
    Bytes header = header_;
    header.resize(n);
    auto got = Encaps1(SourceOver(m_, &calls), header);
    ASSERT_FALSE(got) << n << " bytes";
    EXPECT_TRUE(got.error().Is(ErrHeaderLength()));
    // The length check has to come before the first read, so that a bad header uses up no
    // randomness.
    EXPECT_EQ(calls, 0);
  }
}

// Every refusal leaves the state as it was, and the right inputs still work.
class Encaps2Refusal : public IncrementalTest {
 protected:
  // Tries one bad header or vector on the fixture's state. A test may call it several times in a
  // row, because each call checks that the state is still the same.
  void ExpectRefused(ByteView header, ByteView vector, const Error& want) {
    const EncState before = first_->state;
    auto got = Encaps2(first_->state, header, vector);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(want)) << got.error().Message();
    EXPECT_TRUE(first_->state == before);
    EXPECT_TRUE(Encaps2(first_->state, header_, vector_));
  }
};

TEST_F(Encaps2Refusal, KeyVectorOfAnotherKey) {
  auto other = NewDecapsKey(ByteStream(22).Next(64));
  ASSERT_TRUE(other);
  ExpectRefused(header_, other->EKVector(), ErrKeyVectorMismatch());
}

TEST_F(Encaps2Refusal, KeyVectorWithOneBitChanged) {
  for (size_t at : {size_t{0}, kKeyVectorBytes - 1}) {
    Bytes changed = vector_;
    // Such a change may alter only the hash or also push a coefficient to q or above; both must
    // end in the same error.
    changed[at] ^= 0x10;
    ExpectRefused(header_, changed, ErrKeyVectorMismatch());
  }
}

TEST_F(Encaps2Refusal, KeyVectorOfOtherLengths) {
  for (size_t n : {size_t{0}, kKeyVectorBytes - 1, kKeyVectorBytes + 1, kEncapsulationKeyBytes}) {
    // Cutting down the full encapsulation key makes the longer cases the right vector followed by
    // bytes of ρ, so again only the length is wrong.
    Bytes vector = key_->EncapsulationKey().Bytes();
    vector.resize(n);
    ExpectRefused(header_, vector, ErrKeyVectorMismatch());
  }
}

TEST_F(Encaps2Refusal, HeaderOfOtherLengths) {
  for (size_t n : {0, 63, 65}) {
    Bytes header = header_;
    header.resize(n, 0);
    ExpectRefused(header, vector_, ErrHeaderLength());
  }
}

TEST_F(Encaps2Refusal, OtherHeader) {
  Bytes header = header_;
  // Byte 40 lies in the hash half, bytes 32 to 63, so ρ stays right and only the hash disagrees
  // with the vector.
  header[40] ^= 1;
  ExpectRefused(header, vector_, ErrKeyVectorMismatch());
}

// A vector whose hash the header does carry, but that holds a value ≥ q: the
// header's owner made an invalid key, and encapsulating to it is refused.
TEST(Encaps2, RefusesAMatchingVectorThatHoldsAValueOfQOrMore) {
  auto key = NewDecapsKey(ByteStream(23).Next(64));
  ASSERT_TRUE(key);
  const Bytes header = key->Header();
  const ByteView rho = ByteView(header).first(32);
  for (auto [poly, index, value] : {std::tuple{0, 0, 3329}, {1, 77, 4095}, {2, 255, 3329}}) {
    Bytes bad = key->EKVector();
    SetCoefficient(bad, poly, index, static_cast<uint16_t>(value));
    // The hash covers the altered vector and then ρ, the order of the encoded key. The header
    // therefore matches, and only the range check is left to refuse the vector.
    const auto hash = crypto::Sha3_256(Concat(bad, rho));
    const Bytes badHeader = Concat(rho, hash);
    // Encaps1 sees the header alone and cannot tell that the vector is invalid, so it succeeds and
    // the refusal falls to Encaps2.
    auto first = Encaps1(SourceOver(Bytes(32, 9)), badHeader);
    ASSERT_TRUE(first);
    auto got = Encaps2(first->state, badHeader, bad);
    ASSERT_FALSE(got) << "poly " << poly << " index " << index;
    EXPECT_TRUE(got.error().Is(ErrKeyVectorMismatch()));

    // The same place with q − 1 is accepted, which shows that the value caused the refusal and not
    // the rebuilt header.
    Bytes edge = key->EKVector();
    SetCoefficient(edge, poly, index, 3328);
    const Bytes edgeHeader = Concat(rho, crypto::Sha3_256(Concat(edge, rho)));
    auto edgeFirst = Encaps1(SourceOver(Bytes(32, 9)), edgeHeader);
    ASSERT_TRUE(edgeFirst);
    EXPECT_TRUE(Encaps2(edgeFirst->state, edgeHeader, edge));
  }
}

TEST_F(IncrementalTest, WipeZeroesTheStateAndEncaps2RefusesIt) {
  EncState& state = first_->state;
  // Succeeding once before the wipe shows that the refusal further down comes from the wipe and
  // not from the inputs.
  ASSERT_TRUE(Encaps2(state, header_, vector_));
  state.Wipe();
  EXPECT_TRUE(state.wiped);
  // A fresh state holds only zeros: r̂, e2 and m are compared in full.
  EXPECT_TRUE(state == EncState());
  // Looks at the bytes of m directly, since the comparison above would also hold if both states
  // carried the same nonzero bytes.
  EXPECT_TRUE(std::all_of(state.m.begin(), state.m.end(), [](uint8_t b) { return b == 0; }));

  auto got = Encaps2(state, header_, vector_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrStateWiped()));
}

TEST(Encaps2, RefusesAStateThatEncaps1DidNotFill) {
  auto key = NewDecapsKey(ByteStream(24).Next(64));
  ASSERT_TRUE(key);
  // A default-constructed state compares equal to a wiped one, so it is refused with the same
  // error.
  auto got = Encaps2(EncState(), key->Header(), key->EKVector());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrStateWiped()));
}

TEST_F(IncrementalTest, Encaps2LeavesTheStateForTheCallerToWipe) {
  const EncState before = first_->state;
  auto a = Encaps2(first_->state, header_, vector_), b = Encaps2(first_->state, header_, vector_);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(first_->state == before);
  EXPECT_FALSE(first_->state.wiped);
}

}  // namespace
}  // namespace zelvo::core::mlkeminc
