// The one-message handshake that opens a session between two devices (of
// two accounts, or of one account): the initiator puts a fresh X25519 key
// and an ML-KEM-768 ciphertext to the target device's key in a `DevIntro`;
// both sides derive the session key
//   SK = ikdf("zelvo-devx-v1", [DH1, DH2, KEM secret, transcript])
// with DH1 between the two devices' identity keys and DH2 between the
// initiator's fresh key and the target's identity key, and start a double
// ratchet with its post-quantum half locked on from the start. Internal to
// the device-session code; pure apart from fresh random keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "core/devices/device.h"
#include "core/devices/devsess.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/session/identity.h"
#include "core/session/ratchet.h"

namespace zelvo::core {

// Intros are accepted from 7 days before to 10 minutes after the
// receiver's clock; crossing intros further apart than 10 minutes are
// decided by time.
inline constexpr int64_t kIntroMaxAgeMs = 604'800'000;
inline constexpr int64_t kIntroSkewMs = 600'000;

// The transcript: SHA-256 over "zelvo-devx-v1", the initiating account's
// Sign and DH keys, the responding account's Sign and DH keys, the
// initiating device's and the target device's X25519 identity keys,
// SHA-256 of the target's ML-KEM key, EK, SHA-256 of CT, From, To and At
// (8 bytes each, big-endian): 325 bytes for well-formed inputs. The
// accounts' ML-DSA-65 keys are not part of it.
std::array<uint8_t, 32> devxTranscript(const Bundle& initiator, const Bundle& responder, ByteView from_dh,
                                       ByteView to_dh, ByteView to_kem, const DevIntro& n);

// What one side of the handshake derives.
struct DevxKeys {
  Secret sk;                            // the session key
  std::array<uint8_t, 32> transcript{};  // the ratchet's associated data
};

// The initiator's side: fills `n`'s EK and CT for the target device
// (`target`, of the account `peer`) and derives the keys. `mine` is the
// initiating account's bundle (IDBundle). Fails when the target's KEM key
// does not parse or an X25519 step fails.
Result<DevxKeys> devxInit(const Identity& me, DevIntro& n, const Bundle& mine, const Device& target,
                          const Bundle& peer);

// The responder's side, for intro `n` from the device with key `sender` of
// the account `peer`, to this device (identity `me`, ML-KEM key `kem`) of
// the account `mine`. Fails when a step fails.
Result<DevxKeys> devxResp(const Identity& me, const mlkeminc::DecapsKey& kem, ByteView sender, const DevIntro& n,
                          const Bundle& peer, const Bundle& mine);

// The initiator's ratchet, able to send at once, toward the target's
// identity key `target_dh`; post-quantum half started and locked. The keys'
// SK is wiped whatever happens.
Result<Ratchet> devxSender(DevxKeys& keys, ByteView target_dh);
// The responder's ratchet on its identity key; post-quantum half started
// and locked. The keys' SK is wiped whatever happens.
Result<Ratchet> devxReceiver(DevxKeys& keys, const Identity& me);

// Whether this device's intro (made at `mine`, key `my_key`) wins against
// the peer's crossing intro (made at `theirs`, key `their_key`): by time
// when they lie more than 10 minutes apart, else the smaller key in byte
// order wins. Both sides reach the same verdict.
bool devxMineWins(UnixMillis mine, UnixMillis theirs, ByteView my_key, ByteView their_key);

// The first 16 bytes of SHA-256 of an account's Ed25519 key: the account
// fingerprint an intro carries.
Bytes idPrint(ByteView sign);

// 64 lower-case hex digits of SHA-256 of an intro's EK: how a session
// record names the intro it came from.
std::string hexs(ByteView ek);

}  // namespace zelvo::core
