// Erasure-coded chunks: a Reed-Solomon code in Lagrange form over GF(2^16)
// that carries the post-quantum ratchet's objects (96 to 1,152 bytes) one
// fixed-width chunk per message over a channel that loses and reorders.
//
// A chunk of width W (even, at least 2) has W / 2 lanes; lane i is the
// big-endian 16-bit value at chunk bytes 2i, 2i + 1. A payload of even length
// is read as big-endian 16-bit symbols; symbol k belongs to lane k mod (W / 2)
// at position k div (W / 2). For each lane the chunk with index c carries the
// value at c of the polynomial through (position, symbol), so chunks 0, 1, ...
// are the payload itself and later indexes are redundancy. Any chunks with
// distinct indexes rebuild the payload once there are ceil(length / W) of them.
// Chunk indexes are 16-bit.
//
// Widths and lengths stop at what the ratchet carries (kMaxCodeWidth,
// kMaxCodePayload): the code's own limits (a width up to INT_MAX, 65,536
// symbols a lane) would let a stored state ask for gigabytes or for minutes
// of interpolation.
//
// Every refusal, whether by NewEncoder, NewDecoder or the JSON readers below,
// is ErrCodeLength() (errors.h). Neither type has a lock; the owner calls one
// operation at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "core/spqr/gf16.h"
#include "core/spqr/sizes.h"

namespace zelvo::core::spqr {

// The widest chunk, in bytes: the ratchet's wide width (its narrow one is 32).
inline constexpr int kMaxCodeWidth = 192;
// The longest payload, in bytes: the ratchet's largest object, the key vector.
inline constexpr size_t kMaxCodePayload = kEKVBytes;

// One chunk handed out by Encoder::Next.
struct Chunk {
  uint16_t index = 0;
  Bytes data;  // W bytes
  bool operator==(const Chunk&) const = default;
};

// Turns a payload into an endless numbered series of chunks. Keeps its own
// copy of the payload and, as caches never written to JSON, the payload
// split into lanes and the Lagrange bases of the lanes' lengths (two at
// most: lane lengths differ by one at most). A redundancy chunk then makes
// the coefficients of its index once per lane length and costs one product
// per symbol. The caches depend on the width and payload alone and never
// change once made, so copies share them: an encoder and its clones build
// each basis at most once between them.
//
// Move-only, with explicit copies (Clone), as the ratchet state's deep copy
// expects.
class Encoder {
 public:
  // Width 0, no payload: only a target for reading JSON.
  Encoder() = default;
  Encoder(Encoder&&) = default;
  Encoder& operator=(Encoder&&) = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The chunk at the low 16 bits of Idx(), then Idx() grows by one: after
  // 65,536 chunks the indexes start again at 0.
  Chunk Next();

  // A new W-byte chunk for `index`; the same index always gives the same bytes.
  Bytes ChunkAt(uint16_t index);

  // A copy with the same width, next index and payload, sharing the caches
  // made so far.
  Encoder Clone() const;

  // Shares `other`'s caches when both encode the same payload at the same
  // width (else does nothing). Both give the same chunks as before.
  void TakeCaches(const Encoder& other);

  int W() const { return w_; }
  // The number of chunks handed out so far (wraps at 2^32).
  uint32_t Idx() const { return idx_; }
  ByteView Msg() const { return msg_; }

 private:
  friend Result<Encoder> NewEncoder(int w, ByteView payload);
  friend struct json::Codec<Encoder>;

  using Lanes = std::vector<std::vector<uint16_t>>;
  // Index 0: the basis of the longest lanes' length; 1: of one less.
  using Bases = std::array<Basis, 2>;

  const Lanes& lanes();
  const Bases& bases();

  int w_ = 0;
  uint32_t idx_ = 0;
  Bytes msg_;
  // Caches, made on first need: the symbols of each lane, and the bases.
  std::shared_ptr<const Lanes> lanes_;
  std::shared_ptr<const Bases> bases_;
};

// An encoder of width `w` for a copy of `payload`, starting at index 0.
// Refuses (ErrCodeLength) a width that is odd, below 2 or above
// kMaxCodeWidth, an odd payload length and a payload longer than
// kMaxCodePayload. An empty payload is accepted and gives all-zero chunks.
Result<Encoder> NewEncoder(int w, ByteView payload);

// Rebuilds a payload of known length from chunks with distinct indexes, in
// any order. Each lane keeps every systematic point that arrives and
// redundancy points only while it has fewer than it needs, so a lane never
// holds more than twice its symbol count. A plain value: copies are
// independent.
class Decoder {
 public:
  // Width 0, no lanes: only a target for reading JSON.
  Decoder() = default;

  // Takes a chunk in. A chunk whose length is not W is ignored; a repeated
  // index replaces the earlier value wherever the lane takes the chunk.
  void Add(uint16_t index, ByteView chunk);

  // The payload (2 × Need() bytes), or none while chunks are missing.
  // Interpolates only lanes that lack a systematic point, each at most once
  // per call; the decoder does not change.
  std::optional<Bytes> Decoded() const;

  // Same as a copy; named for the ratchet state's deep copy.
  Decoder Clone() const { return *this; }

  int W() const { return w_; }
  // The number of 16-bit symbols of the payload: half its length in bytes.
  size_t Need() const { return need_; }
  // The points of lane i (below W / 2), sorted by X with no X twice.
  std::span<const Pt> Lane(size_t i) const { return pts_.empty() ? std::span<const Pt>() : pts_[i]; }

  bool operator==(const Decoder&) const = default;

 private:
  friend Result<Decoder> NewDecoder(int w, size_t length);
  friend struct json::Codec<Decoder>;

  int w_ = 0;
  size_t need_ = 0;
  // One list per lane once a chunk has arrived, none before: most decoders
  // of an account wait for their next epoch with every lane empty. Every
  // chunk puts a point into lane 0, so "none" and "all empty" never meet.
  std::vector<std::vector<Pt>> pts_;
};

// A decoder of width `w` for a payload of `length` bytes, its W / 2 lanes
// empty. Refuses (ErrCodeLength) a width that is odd, below 2 or above
// kMaxCodeWidth, a length above kMaxCodePayload, and an odd or zero length:
// a decoder of odd length would rebuild one byte less than asked, and one of
// length 0 could not be read back from its JSON. A lane so never holds more
// than kMaxCodePayload points.
Result<Decoder> NewDecoder(int w, size_t length);

}  // namespace zelvo::core::spqr

namespace zelvo::json {

// {"w":W,"i":Idx,"m":"<base64 payload>"}, keys in that order. Reading refuses
// (ErrCodeLength) the widths and payloads NewEncoder refuses; malformed JSON
// and wrong types give the codec's own errors. The caches start empty, so
// encoding resumes at the stored index with the same chunks as before. On
// failure the target is left as it was.
template <>
struct Codec<core::spqr::Encoder> {
  static void Write(Writer& w, const core::spqr::Encoder& e, unsigned flags);
  static bool IsEmpty(const core::spqr::Encoder&) { return false; }
  static bool Scan(Reader& r, core::spqr::Encoder& out, unsigned flags);
  static Status Read(const Value& v, core::spqr::Encoder& out, unsigned flags);

 private:
  // The stored form's checks, shared by both readings.
  template <class Form>
  static Status fromForm(Form& form, core::spqr::Encoder& out);
};

// {"w":W,"n":Need,"p":["<lane 0>",...]}: one base64 text per lane in lane
// order; a lane's bytes are its points in ascending X, 4 bytes each (X then
// Y, big-endian 16-bit); a lane without points is "". Reading refuses
// (ErrCodeLength) the widths NewDecoder refuses, a lane count other than
// W / 2, a Need of 0 or above kMaxCodePayload / 2, a lane whose length is not
// a multiple of 4, and a
// lane with more than twice its symbol count of points; points come out
// sorted by X, a later repeat of an X replacing the earlier one. Malformed
// JSON, wrong types and bad base64 give the codec's own errors. On failure
// the target is left as it was.
template <>
struct Codec<core::spqr::Decoder> {
  static void Write(Writer& w, const core::spqr::Decoder& d, unsigned flags);
  static bool IsEmpty(const core::spqr::Decoder&) { return false; }
  static bool Scan(Reader& r, core::spqr::Decoder& out, unsigned flags);
  static Status Read(const Value& v, core::spqr::Decoder& out, unsigned flags);

 private:
  // The stored form's checks, shared by both readings.
  template <class Form>
  static Status fromForm(Form& form, core::spqr::Decoder& out);
};

}  // namespace zelvo::json
