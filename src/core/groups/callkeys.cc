// The media keys of a one-to-one call, and the state's steps that feed them
// with the post-quantum part.
#include "core/groups/callkeys.h"

#include <algorithm>

#include "base/encoding.h"
#include "core/groups/call.h"
#include "core/errors.h"
#include "core/ids.h"
#include "crypto/hkdf.h"
#include "i18n/err.h"

namespace zelvo::core {
namespace {

constexpr size_t kHalf = 32;

// An ID that fails validID and one that fails to decode give the same error, so callers have a
// single case to handle. The 32 hex digits decode to the 16 salt bytes.
Result<Bytes> callSalt(std::string_view call_id) {
  if (!validID(call_id)) return Fail(i18n::E("err.core.badCallNo"));
  Result<Bytes> salt = Unhex(call_id);
  if (!salt) return Fail(i18n::E("err.core.badCallNo"));
  return salt;
}

// Splits 64 bytes of output by role: the caller sends with the first half.
CallKeyPair split(const Secret& okm, bool caller) {
  ByteView first = okm.view().first(kHalf), second = okm.view().subspan(kHalf, kHalf);
  return caller ? CallKeyPair{Secret(first), Secret(second)} : CallKeyPair{Secret(second), Secret(first)};
}

// Keys of a state that has ended have been dropped with it.
const Error& errEnded() {
  static const Error err = i18n::E("err.gcall.ended");
  return err;
}

}  // namespace

Result<CallKeyPair> CallKeys(const crypto::X25519PrivateKey& own, ByteView peer, std::string_view call_id,
                             bool caller) {
  Result<Bytes> salt = callSalt(call_id);
  if (!salt) return Fail(salt.error());
  Result<Secret> shared = crypto::DH(own, peer);
  if (!shared) return Fail(shared.error());
  Secret okm = crypto::HKDF(*shared, *salt, kCallKeysLabel, 2 * kHalf);
  shared->Wipe();
  return split(okm, caller);
}

Result<CallKeyPair> CallKeys2(const crypto::X25519PrivateKey& own, ByteView peer, ByteView kem_secret,
                              std::string_view call_id, bool caller) {
  Result<Bytes> salt = callSalt(call_id);
  if (!salt) return Fail(salt.error());
  // Checked before the X25519 agreement runs, so a wrong length leaves no secret behind to wipe.
  if (kem_secret.size() != 32) return Fail(i18n::E("err.core.badKEMSecret"));
  Result<Secret> shared = crypto::DH(own, peer);
  if (!shared) return Fail(shared.error());
  Secret ikm(shared->size() + kem_secret.size());
  // The order is part of the key: the X25519 secret fills the front and the KEM secret follows, 32
  // + 32 = 64 bytes. Both sides must join them the same way or their media keys differ.
  std::copy(shared->begin(), shared->end(), ikm.begin());
  std::copy(kem_secret.begin(), kem_secret.end(), ikm.begin() + shared->size());
  shared->Wipe();
  Secret okm = crypto::HKDF(ikm, *salt, kCallKeys2Label, 2 * kHalf);
  ikm.Wipe();
  return split(okm, caller);
}

Result<CallKeyPair> CallState::CalleeKeys(ByteView ek, ByteView pk, bool need_v2) {
  if (!EK) return Fail(errEnded());
  // A non-empty pk commits the call to version 2: one that does not parse is an error, not a step
  // down to version 1.
  if (!pk.empty()) {
    Result<mlkeminc::EncapsulationKey768> key = mlkeminc::ParseEncapsulationKey(pk);
    if (!key) return Fail(key.error());
    mlkeminc::Encapsulation enc = key->Encapsulate();
    Result<CallKeyPair> keys = CallKeys2(*EK, ek, enc.sharedSecret, ID, false);
    // Wiped before keys is tested, so the failing path clears it too.
    enc.sharedSecret.Wipe();
    if (!keys) return keys;
    // PC and V change only once the keys exist, so a failed version 2 attempt leaves both as they
    // were.
    PC = std::move(enc.ciphertext);
    V = 2;
    return keys;
  }
  if (need_v2) return Fail(ErrCallV1());
  V = 1;
  return CallKeys(*EK, ek, ID, false);
}

Result<CallKeyPair> CallState::CallerKeys(ByteView ek, ByteView pc, bool need_v2) {
  if (!EK) return Fail(errEnded());
  if (!pc.empty()) {
    if (!PQ) return Fail(i18n::E("err.core.noCallOTK"));
    // By the design of ML-KEM, an altered ciphertext of the right length decapsulates to a
    // different secret instead of failing, so the mismatch shows up as media keys that differ from
    // the callee's.
    Result<Secret> shared = PQ->Decaps(pc);
    if (!shared) return Fail(shared.error());
    Result<CallKeyPair> keys = CallKeys2(*EK, ek, *shared, ID, true);
    shared->Wipe();
    if (!keys) return keys;
    V = 2;
    return keys;
  }
  if (need_v2) return Fail(ErrCallV1());
  V = 1;
  return CallKeys(*EK, ek, ID, true);
}

}  // namespace zelvo::core
