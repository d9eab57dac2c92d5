#include "core/session/ratchet.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/session/triple.h"
#include "crypto/aead.h"
#include "crypto/errors.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "i18n/err.h"

namespace zelvo::core {
namespace {

constexpr std::string_view kRootLabel = "zelvo-rk-v1";
constexpr std::string_view kMessageLabel = "zelvo-mk-v1";

struct ChainStep {
  Key32 next;  // the chain key after this step
  Key32 mk;    // the message key of this step
};

// `kdfRK`: the next root key and a new chain key from the root key and a DH
// result; the DH result is wiped.
std::pair<Key32, Key32> kdfRK(ByteView rk, Secret& dh) {
  Secret out = crypto::HKDF(dh, rk, kRootLabel, 64);
  dh.Wipe();
  ByteView b = out.view();
  return {Key32(b.first(32)), Key32(b.subspan(32))};
}

// `kdfCK`
ChainStep kdfCK(const Key32& ck) {
  static constexpr uint8_t kMessage[] = {0x01};
  static constexpr uint8_t kNext[] = {0x02};
  // One keyed context for both MACs of the chain key.
  const crypto::HmacSha256Key keyed(ck);
  std::array<uint8_t, 32> mk, next;
  keyed.Mac({kMessage}, mk);
  keyed.Mac({kNext}, next);
  ChainStep step{Key32(next), Key32(mk)};
  SecureWipe(mk.data(), mk.size());
  SecureWipe(next.data(), next.size());
  return step;
}

// `mkKeys`: the AES-256-GCM key (32) and nonce (12) of a message key, which
// is wiped.
Secret mkKeys(Key32& mk) {
  Secret keys = crypto::HKDF(mk, {}, kMessageLabel, crypto::kAeadKeyAndNonceSize);
  mk.Wipe();
  return keys;
}

ByteView aeadKey(const Secret& keys) { return keys.view().first(crypto::kAeadKeySize); }
ByteView aeadNonce(const Secret& keys) { return keys.view().subspan(crypto::kAeadKeySize); }

// `skipTo`: stores the keys of the receiving chain from Nr up to `until`
// (exclusive). The oldest stored keys give way when the store is full; a gap
// longer than kMaxSkip is refused.
Status skipTo(Ratchet& r, uint32_t until) {
  if (r.CKr.empty() || until <= r.Nr) return {};
  if (until - r.Nr > kMaxSkip) return Fail(ErrTooManySkipped());
  r.Skip.MakeRoom(until - r.Nr);
  SkipIndex index{r.DHr.array(), 0};
  for (; r.Nr < until; ++r.Nr) {
    ChainStep s = kdfCK(r.CKr);
    index.n = r.Nr;
    r.Skip.Add(index, s.mk);
    r.CKr = s.next;
  }
  return {};
}

// `step`: the Diffie-Hellman ratchet step to the peer's new ratchet key.
Status step(Ratchet& r, ByteView peer) {
  r.PN = r.Ns;
  r.Ns = 0;
  r.Nr = 0;
  r.DHr = Key32(peer);
  // Taken in once for both agreements.
  Result<crypto::X25519PublicKey> peer_key = crypto::X25519PublicKey::FromBytes(r.DHr);
  if (!peer_key) return Fail(peer_key.error());
  Result<Secret> dh = crypto::DH(*r.DHs, *peer_key);
  if (!dh) return Fail(dh.error());
  std::tie(r.RK, r.CKr) = kdfRK(r.RK, *dh);
  // Assigning over the old key drops it; its scalar is wiped.
  r.DHs = crypto::NewX25519();
  dh = crypto::DH(*r.DHs, *peer_key);
  if (!dh) return Fail(dh.error());
  std::tie(r.RK, r.CKs) = kdfRK(r.RK, *dh);
  return {};
}

// `ecRecvKey`: the classic message key of a received header.
Result<Key32> ecRecvKey(Ratchet& r, const Header& h) {
  SkipIndex index;
  std::copy_n(h.DH.begin(), index.dh.size(), index.dh.begin());
  index.n = h.N;
  const bool current_chain = r.DHr == ByteView(h.DH);
  // The store holds keys of the current chain only below Nr (skipTo stores
  // them as Nr passes them), so an in-order message needs no scan.
  if (!current_chain || h.N < r.Nr) {
    if (std::optional<Key32> mk = r.Skip.Take(index)) return *std::move(mk);
  }
  if (!current_chain) {
    if (Status s = skipTo(r, h.PN); !s) return Fail(s.error());
    if (Status s = step(r, h.DH); !s) return Fail(crypto::ErrDecrypt());
  }
  if (Status s = skipTo(r, h.N); !s) return Fail(s.error());
  // Only a forged header can get here without a receiving chain.
  if (r.CKr.empty()) return Fail(crypto::ErrDecrypt());
  ChainStep s = kdfCK(r.CKr);
  r.CKr = s.next;
  ++r.Nr;
  return std::move(s.mk);
}

// Encrypt's and Decrypt's refusals that read the record only: checked
// before any copy is made.
Status canSend(const Ratchet& r) {
  if (r.CKs.empty() || !r.DHs) return Fail(i18n::E("err.core.sessionNotReady"));
  return {};
}

bool headerFits(const Ratchet& r, const Header& h) {
  if (h.DH.size() != crypto::kX25519KeySize || !r.DHs) return false;
  if (h.PQ.empty()) return h.PE == 0 && h.PN2 == 0 && !r.PQLock;
  return r.HasPQ() && h.PQ.size() <= kMaxPQPart && h.PN2 != 0;
}

}  // namespace

Result<Encrypted> Ratchet::Encrypt(ByteView plaintext) {
  if (Status s = canSend(*this); !s) return Fail(s.error());
  Ratchet w = *this;
  Result<Encrypted> out = w.EncryptInPlace(plaintext);
  if (out) *this = std::move(w);
  return out;
}

Result<Bytes> Ratchet::Decrypt(const Header& header, ByteView ciphertext) {
  if (!headerFits(*this, header)) return Fail(crypto::ErrDecrypt());
  Ratchet w = *this;
  Result<Bytes> plaintext = w.DecryptInPlace(header, ciphertext);
  if (plaintext) *this = std::move(w);
  return plaintext;
}

Result<Encrypted> Ratchet::EncryptInPlace(ByteView plaintext) {
  if (Status s = canSend(*this); !s) return Fail(s.error());

  ChainStep s = kdfCK(CKs);
  CKs = s.next;
  Encrypted out;
  out.header.DH = ToBytes(DHs->PublicKey());
  out.header.PN = PN;
  out.header.N = Ns;
  ++Ns;
  Secret keys;
  if (HasPQ() && !PQWait) {
    // Fills the header's post-quantum fields before they enter the AD.
    Result<Secret> hybrid = pqSendStep(*this, out.header, s.mk);
    if (!hybrid) return Fail(hybrid.error());
    keys = std::move(*hybrid);
  } else {
    keys = mkKeys(s.mk);
  }
  Bytes ad = Concat(AD, out.header.bytes());
  out.ciphertext = crypto::Seal(aeadKey(keys), aeadNonce(keys), plaintext, ad);
  return out;
}

Result<Bytes> Ratchet::DecryptInPlace(const Header& header, ByteView ciphertext) {
  if (!headerFits(*this, header)) return Fail(crypto::ErrDecrypt());
  Bytes ad = Concat(AD, header.bytes());
  Result<Key32> mk = ecRecvKey(*this, header);
  if (!mk) return Fail(mk.error());
  Secret keys;
  if (header.PQ.empty()) {
    keys = mkKeys(*mk);
  } else {
    Result<Secret> hybrid = pqRecvStep(*this, header, *mk);
    if (!hybrid) return Fail(hybrid.error());
    keys = std::move(*hybrid);
  }
  Result<Bytes> plaintext = crypto::Open(aeadKey(keys), aeadNonce(keys), ciphertext, ad);
  if (!plaintext) return Fail(crypto::ErrDecrypt());
  return plaintext;
}

void Ratchet::Wipe() {
  DHs.reset();
  for (Key32* k : {&DHr, &RK, &CKs, &CKr, &PQRoot, &PQSeed, &PQID}) k->Wipe();
  Skip.Wipe();
  PQSkip.Wipe();
  PQChains.clear();  // each Secret wipes itself
  Ns = Nr = PN = 0;
  AD.clear();
  PQ.reset();
  PQEpoch = PQSendEp = 0;
  PQAlice = PQLock = PQWait = PQAgain = false;
}

Result<Ratchet> RatchetInitSender(ByteView sk, ByteView ad, ByteView peer) {
  crypto::X25519PrivateKey own = crypto::NewX25519();
  Result<Secret> dh = crypto::DH(own, peer);
  if (!dh) return Fail(dh.error());
  Ratchet r;
  r.DHs = std::move(own);
  r.DHr = Key32(peer);
  std::tie(r.RK, r.CKs) = kdfRK(sk, *dh);
  r.AD = ToBytes(ad);
  return r;
}

Ratchet RatchetInitReceiver(const crypto::X25519PrivateKey& own, ByteView sk, ByteView ad) {
  Ratchet r;
  r.DHs = own;
  r.RK = Key32(sk);
  r.AD = ToBytes(ad);
  return r;
}

}  // namespace zelvo::core

namespace zelvo::json {

void Codec<std::optional<crypto::X25519PrivateKey>>::Write(
    Writer& w, const std::optional<crypto::X25519PrivateKey>& k, unsigned f) {
  if (!k) {
    w.Null();
    return;
  }
  Codec<Secret>::Write(w, k->Scalar(), f);
}

bool Codec<std::optional<crypto::X25519PrivateKey>>::Scan(
    Reader& r, std::optional<crypto::X25519PrivateKey>& out, unsigned f) {
  Secret scalar;
  if (!r.TryNull() && !Codec<Secret>::Scan(r, scalar, f)) return false;
  if (scalar.empty()) {
    out.reset();
    return true;
  }
  Result<crypto::X25519PrivateKey> key = crypto::X25519PrivateKey::FromScalar(scalar);
  if (!key) return false;
  out = *std::move(key);
  return true;
}

Status Codec<std::optional<crypto::X25519PrivateKey>>::Read(
    const Value& v, std::optional<crypto::X25519PrivateKey>& out, unsigned f) {
  Secret scalar;
  if (Status s = ReadOrEmpty(v, scalar, f); !s) return s;
  if (scalar.empty()) {
    out.reset();
    return {};
  }
  // Keeps the scalar only: the public key is made when the key is first used.
  Result<crypto::X25519PrivateKey> key = crypto::X25519PrivateKey::FromScalar(scalar);
  if (scalar.size() != crypto::kX25519KeySize || !key) {
    return Fail(Error::New("json: want a 32-byte X25519 private key"));
  }
  out = *std::move(key);
  return {};
}

}  // namespace zelvo::json
