#include "core/spqr/steps.h"

#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "core/mlkeminc/incremental.h"
#include "core/spqr/errors.h"
#include "core/spqr/sizes.h"
#include "crypto/keccak.h"
#include "crypto/random.h"

namespace zelvo::core::spqr {
namespace {

using detail::StateFields;
using S = StateName;
using T = MsgType;

constexpr size_t kHdrPayload = kHdrBytes + kMacBytes;  // 96
constexpr size_t kCt2Payload = kCT2Bytes + kMacBytes;  // 160

Status draw(const RandomSource& random, std::span<uint8_t> out) {
  if (!random) {
    crypto::Rand(out);
    return {};
  }
  return random(out);
}

// A byte source that holds exactly `bytes`, so that the encapsulation can be
// run again later from the stored m. Asking for more than it still holds is
// the corrupt-state error; `left` tells whether anything was not taken.
struct ExactSource {
  ByteView bytes;
  size_t taken = 0;

  RandomSource source() {
    return [this](std::span<uint8_t> out) -> Status {
      if (out.size() > bytes.size() - taken) return Fail(ErrCorruptState());
      std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(taken), out.size(), out.begin());
      taken += out.size();
      return {};
    };
  }
  bool left() const { return taken != bytes.size(); }
};

// Encaps1 with a source over exactly `m`.
Result<mlkeminc::Encaps1Result> encaps1From(ByteView m, ByteView header) {
  ExactSource src{m};
  Result<mlkeminc::Encaps1Result> r = mlkeminc::Encaps1(src.source(), header);
  if (!r) return r;
  if (src.left()) return Fail(ErrCorruptState());
  return r;
}

Result<mlkeminc::DecapsKey> decapsKey(const Secret& dk) {
  if (dk.size() != kDKBytes) return Fail(ErrCorruptState());
  return mlkeminc::NewDecapsKey(dk);
}

// The message with the encoder's next chunk.
Msg nextChunk(StateFields& f, MsgType type) {
  Chunk c = f.enc->Next();
  return encode(Message{f.ep, type, c.index, std::move(c.data)});
}

Msg bare(const StateFields& f, MsgType type) { return encode(Message{f.ep, type, 0, {}}); }

// The key vector and the first half of the header form a valid ML-KEM-768
// encapsulation key whose hash is the second half.
bool ekMatches(ByteView header, ByteView ekv) {
  if (header.size() != kHdrBytes || ekv.size() != kEKVBytes) return false;
  Bytes ek = Concat(ekv, header.first(32));
  if (!mlkeminc::ParseEncapsulationKey(ek)) return false;
  std::array<uint8_t, 32> h = crypto::Sha3_256(ek);
  return ConstantTimeEqual(h, header.subspan(32));
}

// Everything but the width and the authenticator emptied, secrets wiped.
void clearFor(StateFields& f, StateName st, Epoch ep) {
  f.st = st;
  f.ep = ep;
  f.dk.Wipe();
  f.hdr.clear();
  f.ekv.clear();
  f.m.Wipe();
  f.ct1.clear();
  f.enc.reset();
  f.dec.reset();
}

// The ciphertext side has the whole key vector and knows ct1 arrived: build
// ct2 from the stored m and start sending ct2 ‖ MAC.
Status sendCt2(StateFields& f) {
  if (f.hdr.size() != kHdrBytes || f.ekv.size() != kEKVBytes || f.m.size() != kMBytes ||
      f.ct1.size() != kCT1Bytes) {
    return Fail(ErrCorruptState());
  }
  // Encaps1 is deterministic in m and the header, so this is the state of
  // the step that sent ct1, which never needed storing.
  Result<mlkeminc::Encaps1Result> e1 = encaps1From(f.m, f.hdr);
  if (!e1) return Fail(e1.error());
  Result<Bytes> ct2 = mlkeminc::Encaps2(e1->state, f.hdr, f.ekv);
  e1->state.Wipe();
  if (!ct2) return Fail(ErrKeyMismatch());
  Bytes payload = Concat(*ct2, macCt(f.auth, f.ep, Concat(f.ct1, *ct2)));
  Result<Encoder> enc = NewEncoder(static_cast<int>(f.w), payload);
  if (!enc) return Fail(enc.error());
  clearFor(f, S::kCt2Sampled, f.ep);
  f.enc = std::move(*enc);
  return {};
}

// The key side has ct2 ‖ MAC: decapsulate, derive the epoch key, check the
// MAC under the updated authenticator and move to the next epoch as the
// ciphertext side.
Result<Key> finishEK(StateFields& f, ByteView payload) {
  Result<mlkeminc::DecapsKey> dk = decapsKey(f.dk);
  if (!dk) return Fail(dk.error());
  if (f.ct1.size() != kCT1Bytes || payload.size() != kCt2Payload) return Fail(ErrCorruptState());
  Bytes ct = Concat(f.ct1, payload.first(kCT2Bytes));
  Result<Secret> ss = dk->Decaps(ct);
  if (!ss) return Fail(ss.error());
  Secret key = kdfOK(*ss, f.ep);
  update(f.auth, f.ep, key);
  if (!ConstantTimeEqual(payload.subspan(kCT2Bytes), macCt(f.auth, f.ep, ct))) return Fail(ErrMac());
  Result<Decoder> dec = NewDecoder(static_cast<int>(f.w), kHdrPayload);
  if (!dec) return Fail(dec.error());
  Epoch finished = f.ep;
  clearFor(f, S::kNoHeaderReceived, f.ep + 1);
  f.dec = std::move(*dec);
  return Key{finished, std::move(key)};
}

// The step out of "KeysUnsampled": a new ML-KEM key and its MACed header.
Result<Msg> sampleKeys(StateFields& f, const RandomSource& random) {
  Secret seed(kDKBytes);
  if (Status s = draw(random, seed.span()); !s) return Fail(s.error());
  Result<mlkeminc::DecapsKey> key = mlkeminc::NewDecapsKey(seed);
  if (!key) return Fail(key.error());
  Bytes hdr = key->Header();
  Result<Encoder> enc = NewEncoder(static_cast<int>(f.w), Concat(hdr, macHdr(f.auth, f.ep, hdr)));
  if (!enc) return Fail(enc.error());
  f.dk = std::move(seed);
  f.enc = std::move(*enc);
  f.st = S::kKeysSampled;
  return nextChunk(f, T::kHdr);
}

// The step out of "HeaderReceived": encapsulate to the header, which already
// gives the epoch key, and start sending ct1.
Result<SendResult> sampleCt1(StateFields& f, const RandomSource& random) {
  Secret m(kMBytes);
  if (Status s = draw(random, m.span()); !s) return Fail(s.error());
  Result<mlkeminc::Encaps1Result> e1 = encaps1From(m, f.hdr);
  if (!e1) return Fail(e1.error());
  e1->state.Wipe();
  Secret key = kdfOK(e1->sharedSecret, f.ep);
  update(f.auth, f.ep, key);
  Result<Encoder> enc = NewEncoder(static_cast<int>(f.w), e1->ct1);
  if (!enc) return Fail(enc.error());
  f.enc = std::move(*enc);
  f.m = std::move(m);
  f.ct1 = std::move(e1->ct1);
  f.st = S::kCt1Sampled;
  SendResult r{nextChunk(f, T::kCt1), f.ep - 1, Key{f.ep, std::move(key)}};
  return r;
}

Result<Msg> sendMsg(StateFields& f) {
  switch (f.st) {
    case S::kKeysSampled: return nextChunk(f, T::kHdr);
    case S::kHeaderSent: return nextChunk(f, T::kEk);
    case S::kCt1Received: return nextChunk(f, T::kEkCt1Ack);
    case S::kCt1Sampled:
    case S::kEkReceivedCt1Sampled: return nextChunk(f, T::kCt1);
    case S::kCt2Sampled: return nextChunk(f, T::kCt2);
    case S::kEkSentCt1Received: return bare(f, T::kCt1Ack);
    case S::kNoHeaderReceived:
    case S::kCt1Acknowledged: return bare(f, T::kNone);
    default: return Fail(ErrCorruptState());
  }
}

// The key vector is complete in the ciphertext side's decoder: check it
// against the header and keep it.
Status takeEk(StateFields& f, Bytes ekv) {
  if (!ekMatches(f.hdr, ekv)) return Fail(ErrKeyMismatch());
  f.ekv = std::move(ekv);
  f.dec.reset();
  return {};
}

// A message of the current epoch, by state and type; other combinations are
// ignored.
Result<std::optional<Key>> onMessage(StateFields& f, const Message& m) {
  const bool ct1 = m.type == T::kCt1;
  const bool ek = m.type == T::kEk || m.type == T::kEkCt1Ack;
  switch (f.st) {
    case S::kKeysSampled: {
      if (!ct1) break;
      Result<Decoder> dec = NewDecoder(static_cast<int>(f.w), kCT1Bytes);
      if (!dec) return Fail(dec.error());
      dec->Add(m.index, m.chunk);
      Result<mlkeminc::DecapsKey> key = decapsKey(f.dk);
      if (!key) return Fail(key.error());
      Result<Encoder> enc = NewEncoder(static_cast<int>(f.w), key->EKVector());
      if (!enc) return Fail(enc.error());
      f.enc = std::move(*enc);
      f.dec = std::move(*dec);
      f.st = S::kHeaderSent;
      break;
    }
    case S::kHeaderSent: {
      if (!ct1) break;
      f.dec->Add(m.index, m.chunk);
      if (std::optional<Bytes> got = f.dec->Decoded()) {
        f.ct1 = std::move(*got);
        f.dec.reset();
        f.st = S::kCt1Received;
      }
      break;
    }
    case S::kCt1Received: {
      if (m.type != T::kCt2) break;
      Result<Decoder> dec = NewDecoder(static_cast<int>(f.w), kCt2Payload);
      if (!dec) return Fail(dec.error());
      // Decoding waits for the next chunk even where this one alone would
      // do: the peer learns from our type 4 that ct2 is arriving.
      dec->Add(m.index, m.chunk);
      f.enc.reset();
      f.dec = std::move(*dec);
      f.st = S::kEkSentCt1Received;
      break;
    }
    case S::kEkSentCt1Received: {
      if (m.type != T::kCt2) break;
      f.dec->Add(m.index, m.chunk);
      if (std::optional<Bytes> got = f.dec->Decoded()) {
        Result<Key> key = finishEK(f, *got);
        SecureWipe(*got);
        if (!key) return Fail(key.error());
        return std::optional<Key>(std::move(*key));
      }
      break;
    }
    case S::kNoHeaderReceived: {
      if (m.type != T::kHdr) break;
      f.dec->Add(m.index, m.chunk);
      if (std::optional<Bytes> got = f.dec->Decoded()) {
        ByteView payload = *got;
        ByteView hdr = payload.first(kHdrBytes);
        if (!ConstantTimeEqual(payload.subspan(kHdrBytes), macHdr(f.auth, f.ep, hdr))) return Fail(ErrMac());
        Result<Decoder> dec = NewDecoder(static_cast<int>(f.w), kEKVBytes);
        if (!dec) return Fail(dec.error());
        f.hdr = ToBytes(hdr);
        f.dec = std::move(*dec);
        f.st = S::kHeaderReceived;
      }
      break;
    }
    case S::kCt1Sampled: {
      if (!ek) break;
      f.dec->Add(m.index, m.chunk);
      if (std::optional<Bytes> got = f.dec->Decoded()) {
        if (Status s = takeEk(f, std::move(*got)); !s) return Fail(s.error());
        if (m.type == T::kEkCt1Ack) {
          if (Status s = sendCt2(f); !s) return Fail(s.error());
        } else {
          f.st = S::kEkReceivedCt1Sampled;
        }
      } else if (m.type == T::kEkCt1Ack) {
        f.enc.reset();
        f.st = S::kCt1Acknowledged;
      }
      break;
    }
    case S::kEkReceivedCt1Sampled: {
      if (m.type != T::kEkCt1Ack && m.type != T::kCt1Ack) break;
      if (Status s = sendCt2(f); !s) return Fail(s.error());
      break;
    }
    case S::kCt1Acknowledged: {
      if (!ek) break;
      f.dec->Add(m.index, m.chunk);
      if (std::optional<Bytes> got = f.dec->Decoded()) {
        if (Status s = takeEk(f, std::move(*got)); !s) return Fail(s.error());
        if (Status s = sendCt2(f); !s) return Fail(s.error());
      }
      break;
    }
    case S::kKeysUnsampled:
    case S::kHeaderReceived:
    case S::kCt2Sampled:
      break;
    default:
      return Fail(ErrCorruptState());
  }
  return std::optional<Key>();
}

}  // namespace

Result<SendResult> sendStep(StateFields& f, const RandomSource& random) {
  switch (f.st) {
    case S::kKeysUnsampled: {
      Result<Msg> msg = sampleKeys(f, random);
      if (!msg) return Fail(msg.error());
      return SendResult{std::move(*msg), f.ep - 1, std::nullopt};
    }
    case S::kHeaderReceived:
      return sampleCt1(f, random);
    default: {
      Result<Msg> msg = sendMsg(f);
      if (!msg) return Fail(msg.error());
      return SendResult{std::move(*msg), f.ep - 1, std::nullopt};
    }
  }
}

Result<RecvResult> recvStep(StateFields& f, const Message& m) {
  if (m.epoch > f.ep) {
    // The first message of the next epoch moves the finished ciphertext side
    // on as the key side; it carries nothing this side can use yet.
    if (f.st == S::kCt2Sampled && m.epoch == f.ep + 1) {
      clearFor(f, S::kKeysUnsampled, m.epoch);
      return RecvResult{m.epoch - 1, std::nullopt};
    }
    return Fail(ErrEpoch());
  }
  if (m.epoch < f.ep) return RecvResult{m.epoch - 1, std::nullopt};
  Result<std::optional<Key>> key = onMessage(f, m);
  if (!key) return Fail(key.error());
  return RecvResult{m.epoch - 1, std::move(*key)};
}

}  // namespace zelvo::core::spqr
