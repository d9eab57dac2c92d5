/*
 * Checks sealing and opening of envelopes against fixed byte offsets, so that a change of layout
 * shows up here. Byte 0 is the version, 1 to 12 the hint nonce, 13 to 60 the sealed hint with its
 * tag, 61 to 92 the ephemeral key, and the sealed body runs from 93 to the end. Several tests seal
 * a payload, damage or misdirect the result and expect a decrypt error; the last two open the hint
 * and build whole envelopes with the bare crypto calls.
 */
#include "core/session/envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/encoding.h"
#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/errors.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"

namespace zelvo::core {
namespace {

// A failed ASSERT leaves only this helper, so the calling test goes on to its next case; `what`
// tells the cases apart in the output.
void expectDecryptError(const Result<Bytes>& r, const std::string& what) {
  ASSERT_FALSE(r.has_value()) << what << " was opened";
  EXPECT_TRUE(r.error().SameAs(crypto::ErrDecrypt())) << what << ": " << r.error().Message();
}

// gtest builds a new fixture object for each test, so the recipient key and notification key are
// fresh every time and shared only within one test.
class EnvelopeTest : public ::testing::Test {
 protected:
  Result<Bytes> seal(ByteView payload) {
    return SealEnvelope(payload, device_.PublicKey(), notify_, HintKind::kMessage, {}, UnixSeconds(1700000000), false);
  }

  crypto::X25519PrivateKey device_ = crypto::NewX25519();
  Bytes notify_ = crypto::Rand(32);
};

TEST_F(EnvelopeTest, PayloadsAtTheLimitsOfEachSize) {
  // An envelope spends 113 bytes besides the payload: 93 before the body, 4 for the length and 16
  // for the body's tag. So 1024 - 113 = 911 bytes still fit the smallest size, and 912 move up to
  // 16384.
  struct Case {
    size_t payload;
    size_t envelope;
  } cases[] = {{0, 1024},         {911, 1024},       {912, 16384},
               {16271, 16384},    {16272, 262144},   {262031, 262144}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Bytes payload = crypto::Rand(c.payload);
    Result<Bytes> env = seal(payload);
    ASSERT_TRUE(env) << env.error().Message();
    EXPECT_EQ(env->size(), c.envelope);
    Result<Bytes> opened = OpenEnvelope(device_, *env);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, payload);
  }
  // One byte more than the largest size can carry: 262144 - 113 = 262031.
  Result<Bytes> too_big = seal(Bytes(262032, 7));
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().SameAs(ErrTooBig()));
}

TEST_F(EnvelopeTest, CapacityAndSizes) {
  for (size_t s : kEnvelopeSizes) {
    EXPECT_TRUE(ValidEnvelopeSize(s));
    EXPECT_FALSE(ValidEnvelopeSize(s + 1));
    EXPECT_FALSE(ValidEnvelopeSize(s - 1));
  }
  EXPECT_EQ(Capacity(1024), 911u);
  EXPECT_EQ(Capacity(16384), 16271u);
  EXPECT_EQ(Capacity(262144), kMaxPayload);
  EXPECT_EQ(kMaxPayload, 262031u);
  EXPECT_FALSE(ValidEnvelopeSize(0));
}

// Every region of the envelope is bound to the body: the version, the hint
// (nonce, sealed bytes and tag), the ephemeral key, the length, the payload,
// the padding and the body's tag.
TEST_F(EnvelopeTest, AChangedByteInAnyRegionIsRefused) {
  Bytes payload = ToBytes("hello there");
  Result<Bytes> env = seal(payload);
  ASSERT_TRUE(env);
  struct Region {
    const char* name;
    size_t offset;
  } regions[] = {
      {"version", 0},           {"hint nonce", 1},        {"sealed hint", 20},
      {"hint tag", 55},         {"ephemeral key", 61},    {"ephemeral key end", 92},
      {"sealed length", 93},    {"sealed payload", 100},  {"sealed padding", 600},
      {"body tag", 1023},
  };
  for (const Region& r : regions) {
    // The lowest and the highest bit are tried. X25519 ignores the top bit of its last key byte,
    // so flipping 0x80 at offset 92 leaves the shared secret the same; the refusal must then come
    // from the key bytes in the HKDF salt and in the additional data, as handSeal below uses them.
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
      // Each flip starts from a new copy, so one case never carries the damage of another.
      Bytes changed = *env;
      changed[r.offset] ^= flip;
      expectDecryptError(OpenEnvelope(device_, changed), r.name);
    }
  }
  // The untouched envelope still opens: the refusals above were the changes.
  EXPECT_EQ(OpenEnvelope(device_, *env).value_or(Bytes{}), payload);
}

TEST_F(EnvelopeTest, WrongShapesAreRefusedAsDecryptErrors) {
  Result<Bytes> env = seal(ToBytes("x"));
  ASSERT_TRUE(env);
  Bytes longer = *env;
  longer.push_back(0);
  Bytes shorter(env->begin(), env->end() - 1);
  Bytes version2 = *env;
  version2[0] = 0x02;
  Bytes low_order = *env;  // an all-zero ephemeral key is a low-order point
  std::fill(low_order.begin() + 61, low_order.begin() + 93, 0);
  expectDecryptError(OpenEnvelope(device_, longer), "1,025 bytes");
  expectDecryptError(OpenEnvelope(device_, shorter), "1,023 bytes");
  expectDecryptError(OpenEnvelope(device_, {}), "empty");
  expectDecryptError(OpenEnvelope(device_, version2), "version 2");
  expectDecryptError(OpenEnvelope(device_, low_order), "low-order ephemeral key");
}

TEST_F(EnvelopeTest, OnlyTheRecipientOpens) {
  Identity account = Identity::New();
  Bytes payload = ToBytes("for one device only");
  // Sealing takes just the public DH key from the bundle, while opening takes the whole Identity,
  // unlike the tests that open with a bare X25519 key.
  Result<Bytes> env =
      SealEnvelope(payload, account.Bundle().DH, notify_, HintKind::kMessage, {}, UnixSeconds(0), false);
  ASSERT_TRUE(env);
  EXPECT_EQ(OpenEnvelope(account, *env).value_or(Bytes{}), payload);
  Identity other = Identity::New();
  expectDecryptError(OpenEnvelope(other, *env), "another account's key");
  expectDecryptError(OpenEnvelope(device_, *env), "another device's key");
}

TEST_F(EnvelopeTest, TwoSealsOfOnePayloadDiffer) {
  Bytes payload = ToBytes("same words");
  Result<Bytes> a = seal(payload), b = seal(payload);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Fresh hint nonce and fresh ephemeral key each time.
  EXPECT_FALSE(std::equal(a->begin() + 1, a->begin() + 13, b->begin() + 1));
  // The body's key and nonce are both derived from the ephemeral agreement, so a repeated
  // ephemeral key would seal two bodies under the same key and nonce.
  EXPECT_FALSE(std::equal(a->begin() + 61, a->begin() + 93, b->begin() + 61));
}

TEST_F(EnvelopeTest, BadKeysAreErrorsNotCrashes) {
  // Notification keys come from peers' records.
  for (size_t len : {0, 16, 31, 33}) {
    SCOPED_TRACE(len);
    Result<Bytes> env =
        SealEnvelope(ToBytes("x"), device_.PublicKey(), Bytes(len, 1), HintKind::kMessage, {}, UnixSeconds(0), false);
    ASSERT_FALSE(env);
    EXPECT_TRUE(env.error().SameAs(ErrNotifyKey()));
  }
  // A bad recipient key is the agreement's own error, not a decrypt error.
  for (const Bytes& recipient : {Bytes(31, 9), Bytes(32, 0)}) {
    // The first key has the wrong length. The second has the right length but is a low-order
    // point, so it fails only in the agreement itself.
    Result<Bytes> env = SealEnvelope(ToBytes("x"), recipient, notify_, HintKind::kNone, {}, UnixSeconds(0), false);
    ASSERT_FALSE(env);
    EXPECT_FALSE(env.error().Is(crypto::ErrDecrypt()));
  }
  // The size is checked first: a payload too large is tooBig whatever the keys.
  Result<Bytes> env =
      SealEnvelope(Bytes(262032, 0), Bytes(3, 0), Bytes(3, 0), HintKind::kNone, {}, UnixSeconds(0), false);
  ASSERT_FALSE(env);
  EXPECT_TRUE(env.error().SameAs(ErrTooBig()));
}

// The hint is read by a notification service outside this program, so its
// layout is checked byte by byte.
TEST_F(EnvelopeTest, HintLayoutUnderTheNotificationKey) {
  // The hint is 32 bytes: kind (1), reference (16), big-endian seconds (8), quiet flag (1) and six
  // zeros. For example, "abc" becomes 616263 and 13 zero bytes, 1700000000 becomes
  // 000000006553f100, and a 19-character reference keeps its first 16.
  struct Case {
    const char* name;
    HintKind kind;
    std::string reference;
    int64_t seconds;
    bool quiet;
    std::string hint_hex;
  } cases[] = {
      {"quiet message", HintKind::kMessage, "", 0x0102030405060708, true,
       "01" "00000000000000000000000000000000" "0102030405060708" "01" "000000000000"},
      {"call, short reference padded", HintKind::kCall, "abc", 1700000000, false,
       "02" "61626300000000000000000000000000" "000000006553f100" "00" "000000000000"},
      {"call ended, long reference cut", HintKind::kCallEnded, "0123456789abcdefXYZ", 1, false,
       "03" "30313233343536373839616263646566" "0000000000000001" "00" "000000000000"},
      {"nothing to tell", HintKind::kNone, "", 0, false,
       "00" "00000000000000000000000000000000" "0000000000000000" "00" "000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes> env = SealEnvelope(ToBytes("p"), device_.PublicKey(), notify_, c.kind, AsBytes(c.reference),
                                     UnixSeconds(c.seconds), c.quiet);
    ASSERT_TRUE(env);
    ByteView e = *env;
    // The notification key alone opens the hint, without the device's key. The 48 bytes are the 32
    // of the hint and its 16-byte tag.
    Result<Bytes> hint = crypto::Open(notify_, e.subspan(1, 12), e.subspan(13, 48), AsBytes("zelvo-hint-v1"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(Hex(*hint), c.hint_hex);
  }
}

// An envelope built by hand from the documented layout opens; a length field
// beyond the body is refused even though the body authenticates.
TEST_F(EnvelopeTest, HandBuiltEnvelopesAndTheLengthField) {
  // The length field `n` is separate from the payload's real size, so a body can authenticate and
  // still state a false length.
  auto handSeal = [&](uint32_t n, ByteView payload) {
    crypto::X25519PrivateKey eph = crypto::NewX25519();
    Secret shared = *crypto::DH(eph, device_.PublicKey());
    // The 44 bytes are split below into a 32-byte key and a 12-byte nonce.
    Secret k = crypto::HKDF(shared, Concat(eph.PublicKey(), device_.PublicKey()), "zelvo-seal-v1", 44);
    Bytes env(1024);
    env[0] = 0x01;
    Bytes hint_nonce(12, 5);
    std::ranges::copy(hint_nonce, env.begin() + 1);
    std::ranges::copy(crypto::Seal(notify_, hint_nonce, Bytes(32, 0), AsBytes("zelvo-hint-v1")), env.begin() + 13);
    std::ranges::copy(eph.PublicKey(), env.begin() + 61);
    // 109 is the 93 bytes before the body and the 16 of its tag, which leaves 915 bytes: 4 for the
    // length and 911 for payload and padding.
    Bytes body(1024 - 109);
    // The length is big-endian: 912 is written as 00 00 03 90.
    for (int i = 0; i < 4; ++i) body[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    std::ranges::copy(payload, body.begin() + 4);
    // The first 93 bytes are the additional data, so the version, hint and ephemeral key must be
    // in place before this call.
    Bytes sealed = crypto::Seal(k.view().first(32), k.view().subspan(32), body, ByteView(env).first(93));
    std::ranges::copy(sealed, env.begin() + 93);
    return env;
  };
  Bytes payload = ToBytes("by hand");
  EXPECT_EQ(OpenEnvelope(device_, handSeal(7, payload)).value_or(Bytes{}), payload);
  Bytes full(911, 3);
  EXPECT_EQ(OpenEnvelope(device_, handSeal(911, full)).value_or(Bytes{}), full);
  // The payload stays at 911 bytes to fit the body; only the stated length goes one past it.
  expectDecryptError(OpenEnvelope(device_, handSeal(912, full)), "length 912 in a 1,024-byte envelope");
  // Adding the 4 length bytes to this value in 32 bits would wrap around to 3 and pass a bounds
  // check.
  expectDecryptError(OpenEnvelope(device_, handSeal(0xFFFFFFFF, payload)), "length 2^32 - 1");
}

}  // namespace
}  // namespace zelvo::core
