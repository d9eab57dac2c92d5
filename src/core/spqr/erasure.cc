#include "core/spqr/erasure.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/spqr/errors.h"

namespace zelvo::core::spqr {
namespace {

// Taken as int64_t so that a stored width beyond int is refused with the
// others rather than cut short.
bool okW(int64_t w) { return w >= 2 && w % 2 == 0 && w <= kMaxCodeWidth; }

// Payload lengths in bytes. At most kMaxCodeWidth / 2 lanes of
// kMaxCodePayload / 2 symbols each stay far below the 65,536 symbols a lane's
// 16-bit chunk indexes could carry, so no width sets a lower limit.
bool okLen(uint64_t len) { return len % 2 == 0 && len <= kMaxCodePayload; }

// The number of symbols lane i holds when `symbols` are spread over `lanes`.
size_t necessary(size_t symbols, size_t lanes, size_t i) {
  return symbols / lanes + (i < symbols % lanes ? 1 : 0);
}

uint16_t laneValue(ByteView chunk, size_t lane) { return ReadBigEndian<uint16_t>(chunk.subspan(2 * lane)); }

void putValue(Bytes& out, size_t at, uint16_t v) {
  out[2 * at] = static_cast<uint8_t>(v >> 8);
  out[2 * at + 1] = static_cast<uint8_t>(v);
}

// Puts a point into a lane sorted by X, replacing the point with the same X.
void putPt(std::vector<Pt>& lane, Pt p) {
  auto it = std::lower_bound(lane.begin(), lane.end(), p.X, [](const Pt& a, uint16_t x) { return a.X < x; });
  if (it != lane.end() && it->X == p.X) {
    it->Y = p.Y;
  } else {
    lane.insert(it, p);
  }
}

struct EncoderJson {
  int64_t w = 0;
  uint32_t i = 0;
  Bytes m;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("w", &EncoderJson::w), json::F("i", &EncoderJson::i), json::F("m", &EncoderJson::m)};
  }
};

// The decoder's stored form, for the tree reading and for writing.
struct DecoderJson {
  int64_t w = 0;
  int64_t n = 0;
  std::vector<Bytes> p;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("w", &DecoderJson::w), json::F("n", &DecoderJson::n), json::F("p", &DecoderJson::p)};
  }
};

// A lane's points in the order a lane keeps: sorted by X with a later
// repeat of an X winning, as putting them in one by one gives, without its
// quadratic cost on a long lane. Stored lanes are in order already and come
// back as they are.
std::vector<Pt> ordered(std::vector<Pt> pts) {
  const bool ascending =
      std::adjacent_find(pts.begin(), pts.end(), [](const Pt& a, const Pt& c) { return a.X >= c.X; }) == pts.end();
  if (ascending) return pts;
  std::stable_sort(pts.begin(), pts.end(), [](const Pt& a, const Pt& c) { return a.X < c.X; });
  std::vector<Pt> out;
  out.reserve(pts.size());
  for (const Pt& p : pts) {
    if (!out.empty() && out.back().X == p.X) {
      out.back().Y = p.Y;
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// Points stored 4 bytes each (X then Y, big-endian) read in place.
void fromBigEndian(std::span<Pt> pts) {
  for (Pt& p : pts) {
    uint8_t b[4];
    std::memcpy(b, &p, sizeof b);
    p = {static_cast<uint16_t>(b[0] << 8 | b[1]), static_cast<uint16_t>(b[2] << 8 | b[3])};
  }
}

// The points of one stored lane, 4 bytes each, in lane order.
std::vector<Pt> lanePoints(ByteView b) {
  std::vector<Pt> pts(b.size() / 4);
  if (!pts.empty()) std::memcpy(pts.data(), b.data(), 4 * pts.size());
  fromBigEndian(pts);
  return ordered(std::move(pts));
}

// How many points a stored lane holds, repeats included; none when its
// length is not a multiple of 4.
std::optional<size_t> storedPoints(const Bytes& b) {
  if (b.size() % 4 != 0) return std::nullopt;
  return b.size() / 4;
}

// A lane as the direct reading takes it: the points decoded from the text
// straight into the lane (no byte string between), then put in lane order;
// `stored` counts them as stored, repeats included.
struct ScannedLane {
  size_t stored = 0;
  std::vector<Pt> pts;
};

std::optional<size_t> storedPoints(const ScannedLane& lane) { return lane.stored; }
std::vector<Pt> lanePoints(ScannedLane& lane) { return std::move(lane.pts); }

// The lanes of a stored decoder as the direct reading takes them: room for
// the most lanes a width allows, in place; more lanes than that are refused
// as the stored form's checks would.
struct ScannedLanes {
  static constexpr size_t kMost = kMaxCodeWidth / 2;
  std::array<ScannedLane, kMost> lanes;
  size_t count = 0;
  size_t size() const { return count; }
  ScannedLane& operator[](size_t i) { return lanes[i]; }
};

// The same stored form as DecoderJson, for the direct reading.
struct DecoderScan {
  int64_t w = 0;
  int64_t n = 0;
  ScannedLanes p;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("w", &DecoderScan::w), json::F("n", &DecoderScan::n), json::F("p", &DecoderScan::p)};
  }
};

}  // namespace

Result<Encoder> NewEncoder(int w, ByteView payload) {
  if (!okW(w) || !okLen(payload.size())) return Fail(ErrCodeLength());
  Encoder e;
  e.w_ = w;
  e.msg_ = ToBytes(payload);
  return e;
}

const Encoder::Lanes& Encoder::lanes() {
  if (!lanes_) {
    size_t lanes = static_cast<size_t>(w_) / 2;
    size_t symbols = msg_.size() / 2;
    auto pts = std::make_shared<Lanes>(lanes);
    for (size_t i = 0; i < lanes; ++i) (*pts)[i].reserve(necessary(symbols, lanes, i));
    for (size_t k = 0; k < symbols; ++k) {
      (*pts)[k % lanes].push_back(ReadBigEndian<uint16_t>(ByteView(msg_).subspan(2 * k)));
    }
    lanes_ = std::move(pts);
  }
  return *lanes_;
}

// Lane 0 is always among the longest lanes (necessary()).
const Encoder::Bases& Encoder::bases() {
  if (!bases_) {
    const Lanes& pts = lanes();
    const size_t longest = pts.empty() ? 0 : pts[0].size();
    bases_ = std::make_shared<const Bases>(Bases{Basis(longest), Basis(longest == 0 ? 0 : longest - 1)});
  }
  return *bases_;
}

Chunk Encoder::Next() {
  auto index = static_cast<uint16_t>(idx_);
  Chunk c{index, ChunkAt(index)};
  ++idx_;
  return c;
}

Bytes Encoder::ChunkAt(uint16_t index) {
  const Lanes& pts = lanes();
  Bytes out(pts.size() * 2);
  // The logarithms of the coefficients at `index` for each lane length,
  // made when a lane of that length first needs them; kNoLog marks a zero.
  constexpr uint32_t kNoLog = UINT32_MAX;
  std::array<std::vector<uint32_t>, 2> logs;
  std::vector<uint16_t> coefficients;
  const size_t longest = pts.empty() ? 0 : pts[0].size();
  for (size_t i = 0; i < pts.size(); ++i) {
    const std::vector<uint16_t>& symbols = pts[i];
    uint16_t v = 0;
    if (index < symbols.size()) {
      v = symbols[index];
    } else if (!symbols.empty()) {
      std::vector<uint32_t>& log = logs[symbols.size() == longest ? 0 : 1];
      if (log.empty()) {
        const Basis& basis = bases()[symbols.size() == longest ? 0 : 1];
        coefficients.resize(basis.size());
        basis.Coefficients(index, coefficients);
        log.resize(coefficients.size());
        for (size_t j = 0; j < coefficients.size(); ++j) {
          log[j] = coefficients[j] == 0 ? kNoLog : detail::kGfTables.log[coefficients[j]];
        }
      }
      for (size_t j = 0; j < symbols.size(); ++j) {
        if (symbols[j] != 0 && log[j] != kNoLog) v ^= detail::kGfTables.exp[detail::kGfTables.log[symbols[j]] + log[j]];
      }
    }
    putValue(out, i, v);
  }
  return out;
}

Encoder Encoder::Clone() const {
  Encoder e;
  e.w_ = w_;
  e.idx_ = idx_;
  e.msg_ = msg_;
  e.lanes_ = lanes_;
  e.bases_ = bases_;
  return e;
}

void Encoder::TakeCaches(const Encoder& other) {
  if (&other == this || other.w_ != w_ || other.msg_ != msg_) return;
  if (other.lanes_) lanes_ = other.lanes_;
  if (other.bases_) bases_ = other.bases_;
}

Result<Decoder> NewDecoder(int w, size_t length) {
  if (!okW(w) || length == 0 || !okLen(length)) return Fail(ErrCodeLength());
  Decoder d;
  d.w_ = w;
  d.need_ = length / 2;
  return d;
}

void Decoder::Add(uint16_t index, ByteView chunk) {
  if (chunk.size() != static_cast<size_t>(w_)) return;
  const size_t lanes = static_cast<size_t>(w_) / 2;
  if (pts_.empty()) pts_.resize(lanes);
  for (size_t i = 0; i < lanes; ++i) {
    size_t n = necessary(need_, lanes, i);
    std::vector<Pt>& lane = pts_[i];
    // A full lane still takes systematic points: they cost nothing to use.
    if (index >= n && lane.size() >= n) continue;
    putPt(lane, {index, laneValue(chunk, i)});
  }
}

std::optional<Bytes> Decoder::Decoded() const {
  // Lane 0 needs at least one point, so a decoder without lanes has none.
  if (pts_.empty()) return std::nullopt;
  size_t lanes = pts_.size();
  for (size_t i = 0; i < lanes; ++i) {
    if (pts_[i].size() < necessary(need_, lanes, i)) return std::nullopt;
  }
  Bytes out(2 * need_);
  for (size_t i = 0; i < lanes; ++i) {
    size_t n = necessary(need_, lanes, i);
    const std::vector<Pt>& lane = pts_[i];
    std::optional<Interp> ip;
    for (size_t c = 0; c < n; ++c) {
      auto x = static_cast<uint16_t>(c);
      auto it = std::lower_bound(lane.begin(), lane.end(), x, [](const Pt& a, uint16_t v) { return a.X < v; });
      uint16_t v;
      if (it != lane.end() && it->X == x) {
        v = it->Y;
      } else {
        // The lowest-X points: the systematic ones that did arrive, then the
        // earliest redundancy.
        if (!ip) ip = NewInterp(std::span<const Pt>(lane.data(), n));
        v = ip->At(x);
      }
      putValue(out, c * lanes + i, v);
    }
  }
  return out;
}

}  // namespace zelvo::core::spqr

namespace zelvo::json {

using core::spqr::Decoder;
using core::spqr::DecoderJson;
using core::spqr::DecoderScan;
using core::spqr::ScannedLane;
using core::spqr::ScannedLanes;
using core::spqr::Encoder;
using core::spqr::EncoderJson;
using core::spqr::ErrCodeLength;

void Codec<Encoder>::Write(Writer& w, const Encoder& e, unsigned) {
  Codec<EncoderJson>::Write(w, EncoderJson{e.w_, e.idx_, e.msg_}, 0);
}

template <class Form>
Status Codec<Encoder>::fromForm(Form& form, Encoder& out) {
  if (!core::spqr::okW(form.w) || !core::spqr::okLen(form.m.size())) return Fail(ErrCodeLength());
  Encoder e;
  e.w_ = static_cast<int>(form.w);
  e.idx_ = form.i;
  e.msg_ = std::move(form.m);
  out = std::move(e);
  return {};
}

bool Codec<Encoder>::Scan(Reader& r, Encoder& out, unsigned) {
  EncoderJson form;
  return ScanValue(r, form, 0) && fromForm(form, out);
}

Status Codec<Encoder>::Read(const Value& v, Encoder& out, unsigned) {
  EncoderJson form;
  if (Status s = Codec<EncoderJson>::Read(v, form, 0); !s) return s;
  return fromForm(form, out);
}

// One lane's base64 text decoded into its points' own buffer. A length that
// is not a multiple of 4 is refused here, as the stored form's checks would.
template <>
struct Codec<ScannedLane> {
  static bool Scan(Reader& r, ScannedLane& out, unsigned f) {
    static_assert(sizeof(core::spqr::Pt) == 4 && std::is_trivially_copyable_v<core::spqr::Pt>);
    std::string_view text;
    size_t length = 0;
    if (!detail::ScanBase64Text(r, f, text, length) || length % 4 != 0) return false;
    if (length == 0) {
      out = {};
      return true;
    }
    std::vector<core::spqr::Pt> pts(length / 4);
    if (!detail::DecodeBase64(text, f, std::span(reinterpret_cast<uint8_t*>(pts.data()), length))) return false;
    core::spqr::fromBigEndian(pts);
    out.stored = pts.size();
    out.pts = core::spqr::ordered(std::move(pts));
    return true;
  }
};

template <>
struct Codec<ScannedLanes> {
  static bool Scan(Reader& r, ScannedLanes& out, unsigned f) {
    out.count = 0;
    if (r.TryNull()) return true;
    if (!r.Open('[')) return false;
    for (bool first = true;; first = false) {
      const int next = r.NextItem(first);
      if (next < 0) return false;
      if (next == 0) return true;
      if (out.count == ScannedLanes::kMost) return false;
      ScannedLane& lane = out.lanes[out.count++];
      lane = {};
      // Most lanes of a stored decoder are empty: "" needs no decoding.
      if (!r.TryEmptyString() && !ScanOrEmpty(r, lane, f)) return false;
    }
  }
};

void Codec<Decoder>::Write(Writer& w, const Decoder& d, unsigned) {
  DecoderJson form{d.w_, static_cast<int64_t>(d.need_), {}};
  const size_t lanes = static_cast<size_t>(d.w_) / 2;
  form.p.reserve(lanes);
  for (size_t i = 0; i < lanes; ++i) {
    const std::span<const core::spqr::Pt> lane = d.Lane(i);
    Bytes b;
    b.reserve(4 * lane.size());
    for (const core::spqr::Pt& p : lane) {
      AppendBigEndian(b, p.X);
      AppendBigEndian(b, p.Y);
    }
    form.p.push_back(std::move(b));
  }
  Codec<DecoderJson>::Write(w, form, 0);
}

template <class Form>
Status Codec<Decoder>::fromForm(Form& form, Decoder& out) {
  if (!core::spqr::okW(form.w)) return Fail(ErrCodeLength());
  size_t lanes = static_cast<size_t>(form.w) / 2;
  if (form.p.size() != lanes || form.n <= 0 || static_cast<uint64_t>(form.n) > core::spqr::kMaxCodePayload / 2) {
    return Fail(ErrCodeLength());
  }
  Decoder d;
  d.w_ = static_cast<int>(form.w);
  d.need_ = static_cast<size_t>(form.n);
  for (size_t i = 0; i < lanes; ++i) {
    const std::optional<size_t> stored = core::spqr::storedPoints(form.p[i]);
    if (stored == size_t{0}) continue;
    if (!stored || *stored > 2 * core::spqr::necessary(d.need_, lanes, i)) return Fail(ErrCodeLength());
    if (d.pts_.empty()) d.pts_.resize(lanes);
    d.pts_[i] = core::spqr::lanePoints(form.p[i]);
  }
  out = std::move(d);
  return {};
}

bool Codec<Decoder>::Scan(Reader& r, Decoder& out, unsigned) {
  DecoderScan form;
  return ScanValue(r, form, 0) && fromForm(form, out);
}

Status Codec<Decoder>::Read(const Value& v, Decoder& out, unsigned) {
  DecoderJson form;
  if (Status s = Codec<DecoderJson>::Read(v, form, 0); !s) return s;
  return fromForm(form, out);
}

}  // namespace zelvo::json
