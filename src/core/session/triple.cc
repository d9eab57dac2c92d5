#include "core/session/triple.h"

#include <charconv>
#include <limits>

#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/errors.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "i18n/err.h"

namespace zelvo::core {
namespace {

constexpr std::string_view kInitLabel = "zelvo-spqr-init-v1";
constexpr std::string_view kStartLabel = "Signal PQ Ratchet V1 Chain  Start";
constexpr std::string_view kEpochLabel = "Signal PQ Ratchet V1 Chain Add Epoch";
constexpr std::string_view kNextLabel = "Signal PQ Ratchet V1 Chain Next";
constexpr std::string_view kHybridLabel = "zelvo-triple-ratchet-v1";
constexpr size_t kChainRecord = 4 + Key32::kSize;
constexpr uint32_t kMaxPQSkip = 1000;

const Bytes& zeroSalt() {
  static const Bytes kZero(32, 0);
  return kZero;
}

// `chainSplit`: root ‖ a ‖ b; alice sends on a, the other side on b. The
// 96 bytes wipe themselves.
PQChainKeys chainSplit(const Secret& out, bool alice) {
  ByteView b = out.view();
  ByteView a = b.subspan(32, 32), c = b.subspan(64, 32);
  return PQChainKeys{Key32(b.first(32)), Key32(alice ? a : c), Key32(alice ? c : a)};
}

}  // namespace

Key32 pqAuthKey(ByteView secret) { return Key32(crypto::HKDF(secret, {}, kInitLabel, 32)); }

std::array<uint8_t, 32> pqID(ByteView seed) { return crypto::Sha256(seed); }

PQChainKeys pqChainStart(ByteView key, bool alice) {
  return chainSplit(crypto::HKDF(key, zeroSalt(), kStartLabel, 96), alice);
}

PQChainKeys pqChainEpoch(ByteView root, ByteView epochKey, bool alice) {
  return chainSplit(crypto::HKDF(epochKey, root, kEpochLabel, 96), alice);
}

PQChainStep pqNext(ByteView chainKey, uint32_t index) {
  // BE32(index) ‖ label, one info string.
  std::string info(4, '\0');
  for (int i = 0; i < 4; ++i) info[i] = static_cast<char>(index >> (24 - 8 * i));
  info.append(kNextLabel);
  Secret out = crypto::HKDF(chainKey, zeroSalt(), info, 64);
  return PQChainStep{Key32(out.view().first(32)), Key32(out.view().subspan(32))};
}

Secret hybridKeys(Key32& mk, Key32& pqk) {
  Secret keys = crypto::HKDF(mk, pqk, kHybridLabel, crypto::kAeadKeyAndNonceSize);
  mk.Wipe();
  pqk.Wipe();
  return keys;
}

std::string chainKey(uint64_t epoch, bool sending) { return std::to_string(epoch) + (sending ? "/s" : "/r"); }

Secret packChain(uint32_t index, const Key32& chainKey) {
  Secret out(kChainRecord);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(index >> (24 - 8 * i));
  std::copy_n(chainKey.view().begin(), Key32::kSize, out.begin() + 4);
  return out;
}

std::optional<PQChain> unpackChain(ByteView value) {
  if (value.size() != kChainRecord) return std::nullopt;
  return PQChain{ReadBigEndian<uint32_t>(value), Key32(value.subspan(4))};
}

std::optional<uint64_t> epochOf(std::string_view name) {
  size_t slash = name.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  uint64_t e = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + slash, e);
  if (ec != std::errc() || end != name.data() + slash) return std::nullopt;
  return e;
}

Status pqAddEpoch(Ratchet& r, spqr::Key& key) {
  if (key.epoch != r.PQEpoch + 1 || key.k.size() != Key32::kSize) {
    key.k.Wipe();
    return Fail(ErrPQState());
  }
  PQChainKeys c = pqChainEpoch(r.PQRoot, key.k, r.PQAlice);
  key.k.Wipe();
  // Assigning over a Key32 wipes the old root.
  r.PQRoot = c.root;
  r.PQEpoch = key.epoch;
  r.PQChains.insert_or_assign(chainKey(key.epoch, true), packChain(0, c.send));
  r.PQChains.insert_or_assign(chainKey(key.epoch, false), packChain(0, c.recv));
  r.PQLock = true;
  return {};
}

void pqClearOld(Ratchet& r) {
  const uint64_t se = r.PQSendEp;
  // "e + 1 < se" rather than "e < se - 1": no wrap at se = 0.
  std::erase_if(r.PQChains, [&](const auto& item) {
    std::optional<uint64_t> e = epochOf(item.first);
    bool sending = item.first.ends_with("/s");
    return !e || *e + 1 < se || (sending && *e < se);
  });  // each removed Secret wipes itself
  r.PQSkip.RemoveIf([&](const PQSkipIndex& i) { return i.epoch + 1 < se; });
}

Result<std::pair<uint32_t, Key32>> pqSendKey(Ratchet& r, uint64_t e) {
  if (e < r.PQSendEp || e > r.PQEpoch) return Fail(ErrPQState());
  if (e > r.PQSendEp) {
    r.PQSendEp = e;
    pqClearOld(r);
  }
  auto it = r.PQChains.find(chainKey(e, true));
  if (it == r.PQChains.end()) return Fail(ErrPQState());
  std::optional<PQChain> chain = unpackChain(it->second);
  if (!chain || chain->index == std::numeric_limits<uint32_t>::max()) return Fail(ErrPQState());
  uint32_t index = chain->index + 1;
  PQChainStep step = pqNext(chain->key, index);
  it->second = packChain(index, step.next);
  return std::pair<uint32_t, Key32>{index, std::move(step.mk)};
}

Result<Key32> pqRecvKey(Ratchet& r, uint64_t e, uint32_t n) {
  if (n == 0) return Fail(crypto::ErrDecrypt());
  const PQSkipIndex at{e, n};
  if (std::optional<Key32> k = r.PQSkip.Take(at)) return *std::move(k);
  auto it = r.PQChains.find(chainKey(e, false));
  if (it == r.PQChains.end() || e > r.PQEpoch) return Fail(crypto::ErrDecrypt());
  std::optional<PQChain> chain = unpackChain(it->second);
  if (!chain || n <= chain->index) return Fail(crypto::ErrDecrypt());
  const uint32_t gap = n - chain->index - 1;
  if (gap > kMaxPQSkip) return Fail(ErrTooManySkipped());
  // As with the classic keys, the oldest stored keys give way rather than
  // let lost messages wedge the session.
  r.PQSkip.MakeRoom(gap);
  Key32 ck = chain->key;
  for (uint32_t j = chain->index + 1; j < n; ++j) {
    PQChainStep step = pqNext(ck, j);
    r.PQSkip.Add(PQSkipIndex{e, j}, step.mk);
    ck = step.next;
  }
  PQChainStep last = pqNext(ck, n);
  it->second = packChain(n, last.next);
  return std::move(last.mk);
}

Result<Secret> pqSendStep(Ratchet& r, Header& h, Key32& mk) {
  Result<spqr::SendResult> sent = r.PQ->SendInPlace();
  if (!sent) {
    mk.Wipe();
    return Fail(sent.error());
  }
  if (sent->key) {
    if (Status s = pqAddEpoch(r, *sent->key); !s) {
      mk.Wipe();
      return Fail(s.error());
    }
  }
  Result<std::pair<uint32_t, Key32>> pq = pqSendKey(r, sent->epoch);
  if (!pq) {
    mk.Wipe();
    return Fail(pq.error());
  }
  h.PQ = std::move(sent->msg);
  h.PE = sent->epoch;
  h.PN2 = pq->first;
  return hybridKeys(mk, pq->second);
}

Result<Secret> pqRecvStep(Ratchet& r, const Header& h, Key32& mk) {
  auto fail = [&](const Error& e) {
    mk.Wipe();
    return Fail(e);
  };
  Result<spqr::RecvResult> got = r.PQ->RecvInPlace(h.PQ);
  if (!got || got->epoch != h.PE) return fail(crypto::ErrDecrypt());
  if (got->key) {
    if (Status s = pqAddEpoch(r, *got->key); !s) return fail(crypto::ErrDecrypt());
  }
  Result<Key32> pqk = pqRecvKey(r, h.PE, h.PN2);
  if (!pqk) return fail(pqk.error());
  if (r.PQWait) {
    r.PQWait = false;
    r.PQAgain = false;
    r.PQSeed.Wipe();
  }
  return hybridKeys(mk, *pqk);
}

Status Ratchet::StartPQ(bool alice, ByteView key) {
  if (key.size() != Key32::kSize) return Fail(i18n::E("err.core.pqKey32"));
  if (PQ) return Fail(i18n::E("err.core.pqStarted"));
  Result<spqr::State> state = spqr::Init(!alice, key);
  if (!state) return Fail(state.error());
  PQChainKeys c = pqChainStart(key, alice);
  PQ = std::move(*state);
  PQRoot = c.root;
  PQAlice = alice;
  PQEpoch = 0;
  PQSendEp = 0;
  PQChains.clear();
  PQChains.insert_or_assign(chainKey(0, true), packChain(0, c.send));
  PQChains.insert_or_assign(chainKey(0, false), packChain(0, c.recv));
  PQSkip.Wipe();
  PQLock = PQWait = PQAgain = false;
  return {};
}

Status Ratchet::startFromSeed(ByteView seed, bool alice) {
  Key32 key = pqAuthKey(seed);
  if (Status s = StartPQ(alice, key); !s) return s;
  PQID = Key32(pqID(seed));
  if (alice) {
    PQSeed = Key32(seed);
    PQWait = true;
  }
  return {};
}

void Ratchet::resetPQ() {
  PQ.reset();  // the state's secrets wipe themselves
  PQRoot.Wipe();
  PQSeed.Wipe();
  PQID.Wipe();
  PQChains.clear();
  PQSkip.Wipe();
  PQEpoch = PQSendEp = 0;
  PQAlice = PQLock = PQWait = PQAgain = false;
}

bool Ratchet::PQPending() const { return PQ && !PQWait && !PQLock; }

}  // namespace zelvo::core
