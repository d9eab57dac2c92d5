// The sparse post-quantum ratchet of one session. The two sides take turns
// running one ML-KEM-768 exchange per epoch; the exchange's large objects
// travel as erasure-coded chunks (erasure.h), one small message (message.h)
// per outgoing ratchet message, so loss and reordering only delay an epoch.
// Every finished exchange gives both sides the same 32-byte epoch key.
//
// In each epoch one side is the key side (it makes the ML-KEM key, sends its
// header and key vector, receives the ciphertext and decapsulates) and the
// other the ciphertext side. The side made with responder false is the key
// side of epoch 1; the roles swap with every epoch.
//
// Every Send and Recv runs on a full copy of the state and takes the copy
// only when it succeeds: on any error the state is exactly as before the
// call (its JSON byte for byte), and a refused message can be offered again
// and fails again the same way. A State has no lock; its owner calls one
// operation at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "core/mlkeminc/incremental.h"
#include "core/spqr/authenticator.h"
#include "core/spqr/erasure.h"
#include "core/spqr/message.h"

namespace zelvo::core::spqr {

// The bytes of one post-quantum message: at most 208 at width 192.
using Msg = Bytes;

// An epoch key: `epoch` is the epoch it finishes, `k` its 32 bytes.
struct Key {
  Epoch epoch = 0;
  Secret k;
};

struct SendResult {
  Msg msg;
  Epoch epoch = 0;          // the message's epoch minus one
  std::optional<Key> key;   // only from the step out of "HeaderReceived"
};

struct RecvResult {
  Epoch epoch = 0;          // the received message's epoch minus one
  std::optional<Key> key;   // only when the key side finishes an epoch
};

// Fills all of its span or fails with its own error (incremental.h). An
// empty source means the system's secure random source, whose failure stops
// the process.
using RandomSource = mlkeminc::RandomSource;

// The eleven states of an epoch; the JSON form is the name after "k".
// kNone is no state at all (a default-made State, or JSON without "st"),
// which every check refuses.
enum class StateName : uint8_t {
  kNone,
  // key side
  kKeysUnsampled,
  kKeysSampled,
  kHeaderSent,
  kCt1Received,
  kEkSentCt1Received,
  // ciphertext side
  kNoHeaderReceived,
  kHeaderReceived,
  kCt1Sampled,
  kEkReceivedCt1Sampled,
  kCt1Acknowledged,
  kCt2Sampled,
};

// "KeysUnsampled" and so on; "" for kNone.
std::string_view Name(StateName s);

namespace detail {

// The stored fields, in the order of the JSON form. Byte fields that a state
// does not hold are empty; Enc and Dec are absent.
struct StateFields {
  int64_t w = 0;                      // chunk width: 192, or 32
  StateName st = StateName::kNone;
  Epoch ep = 0;                       // at least 1, below the largest Epoch
  Authenticator auth;
  Secret dk;                          // key side: seed of this epoch's ML-KEM key (64)
  Bytes hdr;                          // ciphertext side: received header ρ ‖ H(ek) (64)
  Bytes ekv;                          // ciphertext side: received key vector (1,152)
  Secret m;                           // ciphertext side: this epoch's 32 random bytes
  Bytes ct1;                          // first ciphertext part, sent or received (960)
  std::optional<Encoder> enc;         // the object this side is sending now
  std::optional<Decoder> dec;         // the object this side is receiving now

  static constexpr auto JsonFields() {
    using S = StateFields;
    return std::tuple{json::F("w", &S::w),
                      json::F("st", &S::st),
                      json::F("ep", &S::ep),
                      json::F("auth", &S::auth),
                      json::F("dk", &S::dk, json::kOmitEmpty),
                      json::F("hdr", &S::hdr, json::kOmitEmpty),
                      json::F("ekv", &S::ekv, json::kOmitEmpty),
                      json::F("m", &S::m, json::kOmitEmpty),
                      json::F("ct1", &S::ct1, json::kOmitEmpty),
                      json::F("enc", &S::enc, json::kOmitEmpty),
                      json::F("dec", &S::dec, json::kOmitEmpty)};
  }
};

}  // namespace detail

class State {
 public:
  // No state: only a target for reading JSON; Send and Recv refuse it with
  // ErrCorruptState().
  State() = default;
  State(State&&) = default;
  State& operator=(State&&) = default;
  // A copy is a deep copy, as Clone gives; assigning over a state wipes the
  // secrets it held.
  State(const State& other);
  State& operator=(const State& other);

  // The next post-quantum message. Draws 64 bytes (the step out of
  // "KeysUnsampled") or 32 bytes (out of "HeaderReceived", which also
  // returns the epoch key) from `random`; other steps draw nothing.
  // Errors: ErrCorruptState() for a state that fails its checks; the random
  // source's error; the erasure code's ErrCodeLength(). The state is left
  // as it was on every error.
  Result<SendResult> Send(const RandomSource& random = {});

  // Takes one received post-quantum message. A message of an older epoch
  // changes nothing and is no error; a message the state has no use for is
  // ignored. Errors: ErrCorruptState(); ErrCorruptMessage() for bytes the
  // grammar refuses; ErrEpoch() for a message of a later epoch, except the
  // first message of the next epoch while in "Ct2Sampled"; ErrMac() for a
  // header or ciphertext whose MAC differs; ErrKeyMismatch() for a key vector
  // that does not belong to the header. The state is left as it was on every
  // error.
  Result<RecvResult> Recv(ByteView msg);

  // Send and Recv without their copy of the state, for an owner that already
  // runs them on a scratch copy of its own record and drops that copy on any
  // error. The results and errors are Send's and Recv's; after an error this
  // state is unspecified and must not be used again (its secrets still wipe
  // themselves when it goes).
  Result<SendResult> SendInPlace(const RandomSource& random = {});
  Result<RecvResult> RecvInPlace(ByteView msg);

  // An independent deep copy: byte fields, the encoder (width, next index,
  // payload; its caches are rebuilt on demand) and the decoder's points.
  State Clone() const;

  int64_t W() const { return f_.w; }
  StateName St() const { return f_.st; }
  Epoch Ep() const { return f_.ep; }

 private:
  friend struct json::Codec<State>;
  friend Result<State> initW(bool responder, ByteView authKey, int width);

  detail::StateFields f_;
};

// initW(responder, authKey, 192).
Result<State> Init(bool responder, ByteView authKey);

// A new state of chunk width `width` at epoch 1 with the authenticator of
// `authKey`. A responder starts in "NoHeaderReceived" waiting for a 96-byte
// header, otherwise the state is "KeysUnsampled". An auth key of other than
// 32 bytes is a programming error and stops the process with
// "spqr: authKey должен быть 32 байта". For a responder a width that the
// erasure code refuses returns ErrCodeLength(); any width other than 32 or
// 192 makes every later Send and Recv fail with ErrCorruptState().
Result<State> initW(bool responder, ByteView authKey, int width);

}  // namespace zelvo::core::spqr

namespace zelvo::json {

// The state name as its text; reading an unknown name is ErrCorruptState().
template <>
struct Codec<core::spqr::StateName> {
  static void Write(Writer& w, core::spqr::StateName s, unsigned flags);
  static bool IsEmpty(core::spqr::StateName s) { return s == core::spqr::StateName::kNone; }
  static bool Scan(Reader& r, core::spqr::StateName& out, unsigned flags);
  static Status Read(const Value& v, core::spqr::StateName& out, unsigned flags);
};

// {"w":…,"st":…,"ep":…,"auth":{"r":…,"m":…},"dk":…,"hdr":…,"ekv":…,"m":…,
// "ct1":…,"enc":…,"dec":…}: byte strings as padded standard base64, the
// fields from "dk" on left out when empty or absent. Reading runs the
// state's checks; any failure (the codec's own errors, ErrCodeLength() from
// the encoder or decoder, ErrCorruptState()) is returned and leaves the
// target as it was. The text holds the state's secrets.
template <>
struct Codec<core::spqr::State> {
  static void Write(Writer& w, const core::spqr::State& s, unsigned flags);
  static bool IsEmpty(const core::spqr::State&) { return false; }
  static bool Scan(Reader& r, core::spqr::State& out, unsigned flags);
  static Status Read(const Value& v, core::spqr::State& out, unsigned flags);
};

}  // namespace zelvo::json
