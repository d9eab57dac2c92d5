// The media keys of a one-to-one call, versions 1 and 2, between two
// accounts' call states and against values worked out independently.
#include "core/groups/callkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "core/groups/call.h"
#include "core/chat_fixtures.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/mlkeminc/errors.h"
#include "i18n/err.h"

namespace zelvo::core {
namespace {

using testing::kT0;

crypto::X25519PrivateKey keyOf(std::string_view hex) {
  return crypto::X25519PrivateKey::FromScalar(*Unhex(hex)).value();
}

// The two private keys of RFC 7748, section 6.1.
const crypto::X25519PrivateKey& alice() {
  static const crypto::X25519PrivateKey k = keyOf("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  return k;
}
const crypto::X25519PrivateKey& bob() {
  static const crypto::X25519PrivateKey k = keyOf("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  return k;
}

const std::string kCallID = "00112233445566778899aabbccddeeff";

// Worked out with Python's `cryptography` (X25519) and hmac/hashlib (HKDF
// by RFC 5869, written out):
//   ss = X25519PrivateKey.from_private_bytes(a).exchange(B.public_key())
//      = 4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742
//   prk = hmac.new(bytes.fromhex(kCallID), ikm, sha256).digest()
//   okm = T1 ‖ T2 with Ti = hmac.new(prk, T(i-1) + label + bytes([i]), sha256)
// with ikm = ss and label b"zelvo-sframe-v1" (version 1), and ikm = ss +
// bytes([0x42]) * 32 and label b"zelvo-call-v2" (version 2).
constexpr const char* kV1First = "6144b6debd994379122d7e8fc2092a0249de4f6905c3032f520d0bfd380af839";
constexpr const char* kV1Second = "23031ded8a08395eb419bce5f09ded5a135534a57e53f1be993dfcc2abf02e74";
constexpr const char* kV2First = "c195124cf2e3a5d5d2594b7dc4b4685d56074e6c626cc9127ac20783ebf09496";
constexpr const char* kV2Second = "bf4bd1b3000dcb8d8eac901da5edd9f7c4093c612c20c90182c05955e5f5716d";

TEST(CallKeys, KnownAnswers) {
  Result<CallKeyPair> caller = CallKeys(alice(), bob().PublicKey(), kCallID, true);
  Result<CallKeyPair> callee = CallKeys(bob(), alice().PublicKey(), kCallID, false);
  ASSERT_TRUE(caller && callee);
  EXPECT_EQ(Hex(caller->Send), kV1First);
  EXPECT_EQ(Hex(caller->Recv), kV1Second);
  EXPECT_EQ(Hex(callee->Send), kV1Second);
  EXPECT_EQ(Hex(callee->Recv), kV1First);

  const Bytes kem(32, 0x42);
  Result<CallKeyPair> caller2 = CallKeys2(alice(), bob().PublicKey(), kem, kCallID, true);
  Result<CallKeyPair> callee2 = CallKeys2(bob(), alice().PublicKey(), kem, kCallID, false);
  ASSERT_TRUE(caller2 && callee2);
  EXPECT_EQ(Hex(caller2->Send), kV2First);
  EXPECT_EQ(Hex(caller2->Recv), kV2Second);
  EXPECT_EQ(Hex(callee2->Send), kV2Second);
  EXPECT_EQ(Hex(callee2->Recv), kV2First);

  // The call ID is the salt, in either case of its digits.
  Result<CallKeyPair> upper = CallKeys(alice(), bob().PublicKey(), "00112233445566778899AABBCCDDEEFF", true);
  ASSERT_TRUE(upper);
  EXPECT_EQ(Hex(upper->Send), kV1First);
  Result<CallKeyPair> other = CallKeys(alice(), bob().PublicKey(), NewID(), true);
  ASSERT_TRUE(other);
  EXPECT_NE(Hex(other->Send), kV1First);
}

void expectAgree(const CallKeyPair& caller, const CallKeyPair& callee) {
  EXPECT_EQ(caller.Send.size(), 32u);
  EXPECT_EQ(caller.Recv.size(), 32u);
  EXPECT_TRUE(ConstantTimeEqual(caller.Send, callee.Recv));
  EXPECT_TRUE(ConstantTimeEqual(caller.Recv, callee.Send));
  EXPECT_FALSE(ConstantTimeEqual(caller.Send, caller.Recv));
}

// Two accounts' hubs, as a call runs: the caller's offer carries its
// ephemeral key and (for version 2) its encapsulation key; the callee's
// answer carries its ephemeral key and the ciphertext.
struct Pair {
  Calls caller, callee;
};

Pair ringing() {
  Pair p;
  CallState* out = *p.caller.Outgoing("bob", "video", UnixMillis(kT0));
  p.callee.Incoming(out->ID, "alice", "video", UnixMillis(kT0 + 50));
  return p;
}

TEST(CallKeys, TwoAccountsAgreeInBothVersions) {
  for (bool need_v2 : {false, true}) {
    Pair p = ringing();
    CallState& out = *p.caller.Cur;
    CallState& in = *p.callee.Cur;
    Result<CallKeyPair> callee = in.CalleeKeys(out.EK->PublicKey(), out.OfferPK(), need_v2);
    ASSERT_TRUE(callee) << callee.error().Message();
    EXPECT_EQ(in.V, 2);
    EXPECT_EQ(in.PC.size(), kCallKEMCiphertextSize);
    Result<CallKeyPair> caller = out.CallerKeys(in.EK->PublicKey(), in.PC, need_v2);
    ASSERT_TRUE(caller) << caller.error().Message();
    EXPECT_EQ(out.V, 2);
    expectAgree(*caller, *callee);
  }

  // Version 1: an offer without the post-quantum part, where it is allowed.
  Pair p = ringing();
  CallState& out = *p.caller.Cur;
  CallState& in = *p.callee.Cur;
  Result<CallKeyPair> callee = in.CalleeKeys(out.EK->PublicKey(), {}, false);
  Result<CallKeyPair> caller = out.CallerKeys(in.EK->PublicKey(), {}, false);
  ASSERT_TRUE(callee && caller);
  EXPECT_EQ(in.V, 1);
  EXPECT_EQ(out.V, 1);
  EXPECT_TRUE(in.PC.empty());
  expectAgree(*caller, *callee);

  // The same key pairs under another call ID give other keys.
  Result<CallKeyPair> moved = CallKeys(*out.EK, in.EK->PublicKey(), NewID(), true);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(ConstantTimeEqual(moved->Send, caller->Send));
}

TEST(CallKeys, DerivationErrors) {
  const Bytes kem(32, 1);
  auto is = [](const auto& r, const Error& want) { return !r && r.error().Is(want); };
  const Error bad_no = i18n::E("err.core.badCallNo");
  EXPECT_TRUE(is(CallKeys(alice(), bob().PublicKey(), kCallID.substr(1), true), bad_no));
  EXPECT_TRUE(is(CallKeys(alice(), bob().PublicKey(), "0011223344556677889900aabbccddeg", true), bad_no));
  EXPECT_TRUE(is(CallKeys2(alice(), bob().PublicKey(), kem, "", true), bad_no));
  // The call ID is checked before the KEM secret.
  EXPECT_TRUE(is(CallKeys2(alice(), bob().PublicKey(), Bytes(31, 1), "x", true), bad_no));
  EXPECT_TRUE(is(CallKeys2(alice(), bob().PublicKey(), Bytes(31, 1), kCallID, true),
                 i18n::E("err.core.badKEMSecret")));
  EXPECT_TRUE(is(CallKeys2(alice(), bob().PublicKey(), Bytes(33, 1), kCallID, true),
                 i18n::E("err.core.badKEMSecret")));
  // A low-order point and a short key are the primitive's errors.
  EXPECT_FALSE(CallKeys(alice(), Bytes(32, 0), kCallID, true));
  EXPECT_FALSE(CallKeys2(alice(), Bytes(31, 9), kem, kCallID, true));
}

TEST(CallKeys, CalleeFailuresChangeNothing) {
  Pair p = ringing();
  CallState& out = *p.caller.Cur;
  CallState& in = *p.callee.Cur;
  const auto ek = out.EK->PublicKey();

  Result<CallKeyPair> r = in.CalleeKeys(ek, {}, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCallV1()));
  EXPECT_EQ(in.V, 0);

  Bytes malformed(kCallKEMKeySize, 0xFF);  // 12-bit values above the modulus
  r = in.CalleeKeys(ek, malformed, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(mlkeminc::ErrEncapsulationKey()));
  EXPECT_FALSE(in.CalleeKeys(ek, Bytes(kCallKEMKeySize - 1, 1), false));

  // A version-2 derivation that fails on the peer's key leaves V and PC.
  EXPECT_FALSE(in.CalleeKeys(Bytes(32, 0), out.OfferPK(), false));
  EXPECT_EQ(in.V, 0);
  EXPECT_TRUE(in.PC.empty());

  // The version-1 path takes its version before it derives.
  EXPECT_FALSE(in.CalleeKeys(Bytes(32, 0), {}, false));
  EXPECT_EQ(in.V, 1);
}

TEST(CallKeys, CallerFailures) {
  Pair p = ringing();
  CallState& out = *p.caller.Cur;
  CallState& in = *p.callee.Cur;
  ASSERT_TRUE(in.CalleeKeys(out.EK->PublicKey(), out.OfferPK(), true));

  Result<CallKeyPair> r = out.CallerKeys(in.EK->PublicKey(), {}, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCallV1()));
  EXPECT_EQ(out.V, 0);

  r = out.CallerKeys(in.EK->PublicKey(), Bytes(kCallKEMCiphertextSize + 1, 1), false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(mlkeminc::ErrCiphertextLength()));
  EXPECT_EQ(out.V, 0);

  // An incoming state has no KEM key to open a ciphertext with.
  r = in.CallerKeys(out.EK->PublicKey(), in.PC, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(i18n::E("err.core.noCallOTK")));
}

// An answer that arrives after the call ended (it timed out, or the user
// hung up meanwhile) finds the keys gone with the call: an error, not a
// crash.
TEST(CallKeys, EndedCallHasNoKeys) {
  Pair p = ringing();
  CallState& out = *p.caller.Cur;
  CallState& in = *p.callee.Cur;
  const auto caller_ek = out.EK->PublicKey();
  const Bytes pk = out.OfferPK();
  ASSERT_TRUE(in.CalleeKeys(caller_ek, pk, false));
  ASSERT_TRUE(out.Tick(UnixMillis(kT0 + 120'001)));

  const Error ended = i18n::E("err.gcall.ended");
  Result<CallKeyPair> r = out.CallerKeys(in.EK->PublicKey(), in.PC, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ended));
  r = out.CallerKeys(in.EK->PublicKey(), {}, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ended));
  EXPECT_EQ(out.V, 0);
  EXPECT_TRUE(out.OfferPK().empty());

  in.End("hangup", UnixMillis(kT0 + 1));
  EXPECT_TRUE(in.PC.empty());
  r = in.CalleeKeys(caller_ek, pk, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ended));
}

}  // namespace
}  // namespace zelvo::core
