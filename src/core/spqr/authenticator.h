// The key derivations of the sparse post-quantum ratchet: the authenticator
// chained through every epoch, the MACs it puts on key headers and
// ciphertexts, and the epoch key made from a shared secret.
//
// Labels are the published protocol's, beginning
// "Signal_PQCKA_V1_MLKEM768", each followed by the epoch as 8 big-endian
// bytes. Pure functions of their arguments; an Authenticator belongs to its
// state and has no lock.
#pragma once

#include <string_view>
#include <tuple>

#include "base/bytes.h"
#include "base/json.h"
#include "base/secret.h"
#include "core/spqr/message.h"

namespace zelvo::core::spqr {

// The chained authenticator: a root that each epoch key updates and the MAC
// key derived with it. Both are 32 bytes in a valid state.
struct Authenticator {
  Secret root;
  Secret mac;

  static constexpr auto JsonFields() {
    return std::tuple{json::F("r", &Authenticator::root), json::F("m", &Authenticator::mac)};
  }
};

// Root and MAC key start as 32 zero bytes, then update(1, authKey).
Authenticator newAuth(ByteView authKey);

// Root ‖ key through HKDF with the label "…:Authenticator Update" and the
// epoch: the first 32 of the 64 bytes become the root, the last 32 the MAC
// key. The old root and MAC key and the joined input are wiped.
void update(Authenticator& auth, Epoch epoch, ByteView key);

// HMAC-SHA256 under the MAC key over the protocol label, `label`, the epoch
// and `data`: 32 bytes.
Bytes mac(const Authenticator& auth, std::string_view label, Epoch epoch, ByteView data);

// The MAC of a key header (label ":ekheader"), made and checked under the
// MAC key from before its epoch's update.
Bytes macHdr(const Authenticator& auth, Epoch epoch, ByteView header);

// The MAC of a whole ciphertext (label ":ciphertext"), made and checked
// under the MAC key from after its epoch's update.
Bytes macCt(const Authenticator& auth, Epoch epoch, ByteView ciphertext);

// The 32-byte epoch key of a shared secret (label "…:SCKA Key"). The shared
// secret is wiped.
Secret kdfOK(Secret& sharedSecret, Epoch epoch);

}  // namespace zelvo::core::spqr
