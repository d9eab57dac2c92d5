// The post-quantum chains of the ratchet: what makes a session's double
// ratchet a triple ratchet. The sparse post-quantum ratchet (spqr/state.h)
// runs ML-KEM-768 exchanges in small parts inside the message headers and
// now and then yields a 32-byte epoch key; each epoch key adds one sending
// and one receiving chain, and every message key of the session mixes the
// classic message key with a post-quantum one from the chain of the
// message's epoch.
//
// Chain records (`Ratchet::PQChains`) are named "<epoch>/s" and
// "<epoch>/r"; each holds 36 bytes: the index of the last key taken
// (big-endian 32-bit, 0 for a new chain) and the chain key. Skipped
// post-quantum keys live in `Ratchet::PQSkip` under (epoch, index).
//
// Derivations (HKDF-SHA256; the chain labels are the published ones):
//   pqAuthKey     HKDF(secret, no salt, "zelvo-spqr-init-v1", 32)
//   pqChainStart  HKDF(key, 32 zero bytes, "Signal PQ Ratchet V1 Chain  Start", 96)
//                 (two spaces before "Start")
//   pqChainEpoch  HKDF(epoch key, salt root, "Signal PQ Ratchet V1 Chain Add Epoch", 96)
//   chainSplit    root ‖ a ‖ b: alice sends on a and receives on b, the other
//                 side the reverse
//   pqNext        HKDF(chain key, 32 zero bytes, BE32(index) ‖ "Signal PQ Ratchet V1 Chain Next", 64):
//                 next chain key ‖ message key
//   hybridKeys    HKDF(classic mk, salt post-quantum mk, "zelvo-triple-ratchet-v1", 44):
//                 AES-256-GCM key ‖ nonce
//
// The Ratchet's own operations (StartPQ, startFromSeed, resetPQ,
// PQPending) are declared in ratchet.h. Everything here works on the
// caller's record and, like the ratchet, has no lock: the record's owner
// serialises access. The steps below change the record as they go, the
// sparse ratchet included (it steps in place, without a copy of its own);
// the ratchet runs them on a working copy only, so a failure anywhere leaves
// the caller's record untouched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/session/key32.h"
#include "core/session/ratchet.h"
#include "core/session/ratchet_header.h"
#include "core/spqr/state.h"

namespace zelvo::core {

// The 32-byte start key of a post-quantum half from a key agreement's
// secret or a start seed.
Key32 pqAuthKey(ByteView secret);

// SHA-256 of a start seed: how both sides name the start it made.
std::array<uint8_t, 32> pqID(ByteView seed);

// A new root key and this side's sending and receiving chain keys.
struct PQChainKeys {
  Key32 root;
  Key32 send;
  Key32 recv;
};

// The chains of epoch 0 from the start key.
PQChainKeys pqChainStart(ByteView key, bool alice);

// The chains of a new epoch from the root key and the epoch's key.
PQChainKeys pqChainEpoch(ByteView root, ByteView epochKey, bool alice);

// One chain step: the next chain key and the message key of `index`.
struct PQChainStep {
  Key32 next;
  Key32 mk;
};
PQChainStep pqNext(ByteView chainKey, uint32_t index);

// The 44 bytes of AES-256-GCM key and nonce of a message from its classic
// and its post-quantum message key; both are wiped.
Secret hybridKeys(Key32& mk, Key32& pqk);

// "<epoch>/s" for the sending chain, "<epoch>/r" for the receiving one.
std::string chainKey(uint64_t epoch, bool sending);

// A chain record: the index of the last key taken and the chain key.
struct PQChain {
  uint32_t index = 0;
  Key32 key;
};
Secret packChain(uint32_t index, const Key32& chainKey);
// Anything but 36 bytes is no chain.
std::optional<PQChain> unpackChain(ByteView value);

// The epoch of a record name: the decimal number before the first slash;
// none without a slash or with anything but digits there (or beyond 64
// bits).
std::optional<uint64_t> epochOf(std::string_view name);

// The send step of Encrypt for a record with a post-quantum half that does
// not wait: the next post-quantum message (system random source) goes into
// the header's PQ, PE and PN2, a new epoch key adds its chains, and the
// message's key and nonce come from `mk` and the chain's next key. `mk` is
// wiped. Errors: the sparse ratchet's own on Send; ErrPQState() from
// pqAddEpoch or pqSendKey.
Result<Secret> pqSendStep(Ratchet& r, Header& h, Key32& mk);

// The receive step of Decrypt for a header with a post-quantum part, after
// the classic key `mk` was found: the sparse ratchet takes the part (its
// epoch must be the header's PE), a new epoch key adds its chains, and the
// key of (PE, PN2) is mixed with `mk`; the first part read ends a seed
// maker's wait. `mk` is wiped. Errors: crypto::ErrDecrypt() for a part the
// sparse ratchet refuses, an epoch other than PE, an epoch key that does
// not fit, and from pqRecvKey; ErrTooManySkipped() from pqRecvKey.
Result<Secret> pqRecvStep(Ratchet& r, const Header& h, Key32& mk);

// Adds the chains of a new epoch key and sets PQLock. Refuses (ErrPQState())
// a key whose epoch is not PQEpoch + 1 or that is not 32 bytes. The key's
// bytes are wiped either way.
Status pqAddEpoch(Ratchet& r, spqr::Key& key);

// The next key of epoch e's sending chain and its index (the first is 1).
// Moving PQSendEp up clears older chains (pqClearOld). Refuses
// (ErrPQState()) an epoch below PQSendEp or above PQEpoch, a missing or
// damaged chain, and a chain whose index is used up.
Result<std::pair<uint32_t, Key32>> pqSendKey(Ratchet& r, uint64_t e);

// The key of index n of epoch e's receiving chain: from PQSkip when stored
// there (and removed), else by moving the chain on and keeping the keys it
// passes. Refuses with crypto::ErrDecrypt() an n of 0, a missing or damaged
// chain, an epoch above PQEpoch and an n the chain has passed (and not in
// PQSkip); with ErrTooManySkipped() a gap of more than 1,000 keys. When the
// store would hold more than 2,000 keys its oldest give way, as the classic
// store's do.
Result<Key32> pqRecvKey(Ratchet& r, uint64_t e, uint32_t n);

// Removes (wiping) chain records without an epoch, older than PQSendEp − 1,
// and sending chains older than PQSendEp; and skipped keys older than
// PQSendEp − 1.
void pqClearOld(Ratchet& r);

}  // namespace zelvo::core
