// The double ratchet of a session: an X25519 ratchet that renews the root
// key whenever the peer's ratchet key changes, and a sending and a receiving
// chain that give one message key per message. Keys of messages passed over
// wait in a bounded store (skipped_keys.h) for their messages to arrive out
// of order.
//
// The `Ratchet` record is stored as JSON inside the account record, one per
// contact and one per device session. It may also carry a post-quantum half
// (the fields from `PQ` on): the sparse post-quantum ratchet and the
// post-quantum chains over it (triple.h), which put a post-quantum part in
// each header and mix a post-quantum key into every message key.
//
// Key derivations (HKDF-SHA256, HMAC-SHA256):
//   root step   HKDF(dh, salt RK, "zelvo-rk-v1", 64): new RK ‖ new chain key
//   chain step  message key HMAC(CK, 0x01), next chain key HMAC(CK, 0x02)
//   message     HKDF(mk, no salt, "zelvo-mk-v1", 44): AES-256-GCM key ‖ nonce,
//               or with a post-quantum part hybridKeys (triple.h)
// The associated data of a message is AD followed by the header's byte form.
//
// Not safe for concurrent use: the record's owner (the engine lock)
// serialises every call on one record. `Encrypt` and `Decrypt` work on a deep
// copy and let it replace the record only when every step succeeded, so after
// any failure the record, and its JSON, are exactly as before; their
// `InPlace` forms leave that copy to a caller that has one already.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "core/session/key32.h"
#include "core/session/ratchet_header.h"
#include "core/session/skipped_keys.h"
#include "core/spqr/state.h"
#include "crypto/x25519.h"

namespace zelvo::json {

// The own ratchet key as standard base64 of its 32-byte private scalar; null
// when absent. Reading refuses anything but 32 bytes.
template <>
struct Codec<std::optional<crypto::X25519PrivateKey>> {
  static void Write(Writer& w, const std::optional<crypto::X25519PrivateKey>& k, unsigned f);
  static bool IsEmpty(const std::optional<crypto::X25519PrivateKey>& k) { return !k.has_value(); }
  static bool Scan(Reader& r, std::optional<crypto::X25519PrivateKey>& out, unsigned f);
  static Status Read(const Value& v, std::optional<crypto::X25519PrivateKey>& out, unsigned f);
};

}  // namespace zelvo::json

namespace zelvo::core {

// At most this many message keys are skipped for one message.
inline constexpr uint32_t kMaxSkip = 1000;

// What Encrypt hands back: the header to send with the ciphertext.
struct Encrypted {
  Header header;
  Bytes ciphertext;
};

struct Ratchet {
  // Own current ratchet key (stored as its 32-byte private scalar).
  std::optional<crypto::X25519PrivateKey> DHs;
  Key32 DHr;  // peer's current ratchet public key; none on a responder until it reads
  Key32 RK;   // root key
  Key32 CKs;  // sending chain key; none while this side cannot send yet
  Key32 CKr;  // receiving chain key; none until the peer's first message is read
  uint32_t Ns = 0;  // index of the next message in the sending chain
  uint32_t Nr = 0;  // index of the next message expected in the receiving chain
  uint32_t PN = 0;  // messages sent in the previous sending chain
  SkipStore Skip;   // skipped classic message keys, at most 2,000, oldest first
  Bytes AD;         // associated data fixed when the session was agreed

  // The post-quantum half (triple.h).
  std::optional<spqr::State> PQ;  // sparse post-quantum ratchet; absent on a classic session
  Key32 PQRoot;                   // post-quantum root key
  uint64_t PQEpoch = 0;           // newest epoch that has chains
  uint64_t PQSendEp = 0;          // epoch of the last sending chain used; only grows
  bool PQAlice = false;           // this side's role in the chain split
  std::map<std::string, Secret> PQChains;  // "epoch/s" or "epoch/r" → 36 bytes
  PQSkipStore PQSkip;             // skipped post-quantum keys by epoch and index
  bool PQLock = false;  // messages without a post-quantum part are refused
  bool PQWait = false;  // own seed start: no post-quantum parts sent until the peer's first arrives
  Key32 PQSeed;         // own start seed, held while waiting
  Key32 PQID;           // SHA-256 of the start seed; none after a key agreement
  bool PQAgain = false; // the start seed is to be sent again (set by the upgrade logic)

  bool HasPQ() const { return PQ.has_value(); }

  // Encrypts `plaintext` with the next key of the sending chain. Returns the
  // header and the AES-256-GCM ciphertext. With a post-quantum half that
  // does not wait, the header carries the next post-quantum part (PQ, PE,
  // PN2) and the message key is mixed with the post-quantum chain's. Fails,
  // leaving the record as it was, with a fresh err.core.sessionNotReady when
  // there is no sending chain yet (a responder that has read nothing), and
  // with the post-quantum send step's errors (pqSendStep, triple.h).
  Result<Encrypted> Encrypt(ByteView plaintext);

  // Decrypts a message received with `header`. Every failure leaves the
  // record, its sparse post-quantum ratchet included, as it was:
  //   crypto::ErrDecrypt()  a header DH that is not 32 bytes; post-quantum
  //                         fields without a post-quantum part; no such part
  //                         while PQLock is set; a part on a record without a
  //                         post-quantum half, longer than 212 bytes or with
  //                         PN2 0; a part the post-quantum receive step
  //                         refuses (pqRecvStep, triple.h); a bad peer
  //                         ratchet key; a ciphertext that does not
  //                         authenticate, such as a message read before.
  //   ErrTooManySkipped()   the message would skip more than 1,000 classic
  //                         or post-quantum keys.
  // When a skipped-key store would grow beyond 2,000 keys, its oldest keys
  // are dropped to make room (and only if the message then decrypts).
  Result<Bytes> Decrypt(const Header& header, ByteView ciphertext);

  // Encrypt and Decrypt without their working copy, for a caller that
  // already works on a scratch copy of the record (or on a ratchet of its
  // own making) and drops it on any error: one deep copy per message rather
  // than one per layer. Results and errors are Encrypt's and Decrypt's;
  // after an error the record is unspecified and must not be used again (its
  // keys still wipe themselves when it goes, and Wipe works).
  Result<Encrypted> EncryptInPlace(ByteView plaintext);
  Result<Bytes> DecryptInPlace(const Header& header, ByteView ciphertext);

  // Starts the post-quantum half from a 32-byte key (`pqAuthKey` of the
  // agreement's SK): alice, the side that made the agreement's first move,
  // is the key side of the first exchange; both sides' chains of epoch 0
  // come from the key. PQLock is left to the caller. Fails, changing
  // nothing, with a fresh err.core.pqKey32 for a key of another length and
  // err.core.pqStarted when the half exists already.
  Status StartPQ(bool alice, ByteView key);

  // Starts the post-quantum half from a start seed (the upgrade of a
  // classic session): StartPQ(alice, pqAuthKey(seed)), PQID = SHA-256 of
  // the seed, and for the seed's maker (alice) PQSeed = the seed (32 bytes;
  // another length stops the process) and PQWait set. Fails as StartPQ.
  Status startFromSeed(ByteView seed, bool alice);

  // Drops the post-quantum half: every post-quantum key wiped, every
  // post-quantum field empty, 0 or false. The classic fields stay.
  void resetPQ();

  // True while the post-quantum half runs but is not locked: it exists, does
  // not wait and PQLock is false.
  bool PQPending() const;

  // Overwrites every key of the record with zeros and forgets it: the own
  // ratchet key, root and chain keys, the post-quantum root and seed, and
  // every stored skipped key and post-quantum chain. For an owner that drops
  // the session.
  void Wipe();

  static constexpr auto JsonFields() {
    using R = Ratchet;
    return std::tuple{json::F("dhs", &R::DHs),
                      json::F("dhr", &R::DHr),
                      json::F("rk", &R::RK),
                      json::F("cks", &R::CKs),
                      json::F("ckr", &R::CKr),
                      json::F("ns", &R::Ns),
                      json::F("nr", &R::Nr),
                      json::F("pn", &R::PN),
                      json::F("skip", &R::Skip),
                      json::F("ad", &R::AD),
                      json::F("pq", &R::PQ, json::kOmitEmpty),
                      json::F("pqrk", &R::PQRoot, json::kOmitEmpty),
                      json::F("pqe", &R::PQEpoch, json::kOmitEmpty),
                      json::F("pqse", &R::PQSendEp, json::kOmitEmpty),
                      json::F("pqa", &R::PQAlice, json::kOmitEmpty),
                      json::F("pqc", &R::PQChains, json::kOmitEmpty),
                      json::F("pqskip", &R::PQSkip, json::kOmitEmpty),
                      json::F("pqlock", &R::PQLock, json::kOmitEmpty),
                      json::F("pqwait", &R::PQWait, json::kOmitEmpty),
                      json::F("pqseed", &R::PQSeed, json::kOmitEmpty),
                      json::F("pqid", &R::PQID, json::kOmitEmpty),
                      json::F("pqagain", &R::PQAgain, json::kOmitEmpty)};
  }
};

// The initiator's ratchet (`RatchetInitSender`): a fresh ratchet key agreed
// with `peer` (the responder's first ratchet public key) gives the root key
// and the sending chain from `sk`, so the ratchet can send at once. `ad` is
// copied. Fails only when `peer` is not a valid X25519 public key, with the
// primitive's error and no ratchet.
Result<Ratchet> RatchetInitSender(ByteView sk, ByteView ad, ByteView peer);

// The responder's ratchet (`RatchetInitReceiver`): `own` is its first ratchet
// key, `sk` (32 bytes; another length stops the process) the root key, `ad`
// copied. It cannot send until it has read a message.
Ratchet RatchetInitReceiver(const crypto::X25519PrivateKey& own, ByteView sk, ByteView ad);

}  // namespace zelvo::core
