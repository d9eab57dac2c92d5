// X3DH and PQXDH: how two accounts that have never talked agree on a session
// through an invite. The responder (who made the invite) publishes a one-time
// X25519 key and, with PQXDH, an ML-KEM-768 encapsulation key; the initiator
// (who accepts it) agrees with a fresh ephemeral key and sends the ephemeral
// public key, and with PQXDH the KEM ciphertext, in its introduction. Both
// sides end with the same 32-byte secret SK and the same 128-byte associated
// data AD, from which the session's first ratchet is made.
//
// Three DH terms, in this order, each side stopping at the first failure:
//   dh1  initiator identity × one-time key
//   dh2  ephemeral × responder identity
//   dh3  ephemeral × one-time key
// SK = ikdf("zelvo-x3dh-v1", dh1, dh2, dh3), or with PQXDH
// ikdf("zelvo-pqxdh-v1", dh1, dh2, dh3, KEM secret); the terms and the KEM
// secret are wiped. AD = initiator Sign ‖ initiator DH ‖ responder Sign ‖
// responder DH (the bundles' 32-byte keys).
//
// Failures return the primitive's error unchanged (X25519: a public key that
// is not 32 bytes or a low-order point; ML-KEM: an encapsulation key that is
// not 1,184 bytes or fails its check, a seed that is not 64 bytes, a
// ciphertext that is not 1,088 bytes) and no key material. A ciphertext of
// the right length made for another key is not a failure: the responder then
// derives another SK, and the session's first message does not decrypt.
// Callers turn failures into their own errors.
//
// Pure functions over their arguments; safe for concurrent use. Bundles are
// expected checked (Bundle::valid) by the caller.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/session/identity.h"
#include "crypto/x25519.h"

namespace zelvo::core {

// What an agreement gives its caller. The caller owns SK and wipes it once
// the ratchet is made (Secret also wipes itself).
struct Agreement {
  Secret SK;            // 32 bytes
  Bytes AD;             // 128 bytes
  Bytes Ephemeral;      // initiator only: the ephemeral public key to send (32 bytes)
  Bytes KEMCiphertext;  // PQXDH initiator only: the ciphertext to send (1,088 bytes)
};

// Where an initiator's ephemeral key comes from; tests count the calls.
using EphemeralSource = crypto::X25519PrivateKey (*)();

// The initiator's side of X3DH against the responder's one-time public key.
Result<Agreement> X3DHInitiate(const Identity& own, ByteView one_time_public, const Bundle& responder,
                               EphemeralSource new_ephemeral = &crypto::NewX25519);

// The responder's side of X3DH with its one-time private key.
Result<Agreement> X3DHRespond(const Identity& own, const crypto::X25519PrivateKey& one_time,
                              ByteView ephemeral_public, const Bundle& initiator);

// The initiator's side of PQXDH. The encapsulation key is read and checked
// before anything else: a bad one fails before any ephemeral key is made.
Result<Agreement> PQXDHInitiate(const Identity& own, ByteView one_time_public, ByteView encapsulation_key,
                                const Bundle& responder, EphemeralSource new_ephemeral = &crypto::NewX25519);

// The responder's side of PQXDH: the decapsulation key is rebuilt from its
// 64-byte seed first; the ciphertext is checked after the DH terms (which are
// then wiped).
Result<Agreement> PQXDHRespond(const Identity& own, const crypto::X25519PrivateKey& one_time,
                               ByteView decapsulation_seed, ByteView ephemeral_public,
                               const Bundle& initiator, ByteView kem_ciphertext);

}  // namespace zelvo::core
