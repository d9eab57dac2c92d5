// The erasure code's decoder, from its stored JSON and from received chunks.
// The first input byte picks the path:
//   0  a stored decoder (JSON), then its payload;
//   1  a stored encoder (JSON), then a few chunks;
//   2  chunks of any bytes into a decoder of a chosen width and length;
//   3  a payload encoded and rebuilt from the chunks at chosen indexes,
//      which must give the payload back.
// Stored values that read must write back to the same text. They are read
// as the ratchet state holds them, as optional members (null is absent).
#include <fuzzer/FuzzedDataProvider.h>

#include <set>

#include "base/json.h"
#include "core/spqr/erasure.h"
#include "support/fixtures.h"
#include "support/reencode.h"

using namespace zelvo;
using core::spqr::Decoder;
using core::spqr::Encoder;

namespace {

// Widths the ratchet uses and small ones that reach the edge cases.
constexpr int kWidths[] = {2, 4, 6, 32, 192};

void StoredDecoder(std::string_view text) {
  Result<std::optional<Decoder>> stored = json::Decode<std::optional<Decoder>>(text);
  if (!stored || !stored->has_value()) return;
  const Decoder* d = &**stored;
  (void)fuzz::Reencoded(*d, "a stored decoder re-encodes to the same bytes");
  if (std::optional<Bytes> payload = d->Decoded()) {
    fuzz::Check(payload->size() == 2 * d->Need(), "a decoded payload has the decoder's length");
  }
}

void StoredEncoder(std::string_view text) {
  Result<std::optional<Encoder>> stored = json::Decode<std::optional<Encoder>>(text);
  if (!stored || !stored->has_value()) return;
  Encoder* e = &**stored;
  (void)fuzz::Reencoded(*e, "a stored encoder re-encodes to the same bytes");
  for (int i = 0; i < 3; ++i) (void)e->Next();
}

void Chunks(FuzzedDataProvider& in) {
  int w = in.PickValueInArray(kWidths);
  size_t length = 2 * in.ConsumeIntegralInRange<size_t>(1, 2048);
  Result<Decoder> d = core::spqr::NewDecoder(w, length);
  if (!d) return;
  while (in.remaining_bytes() > 0) {
    uint16_t index = in.ConsumeIntegral<uint16_t>();
    // Mostly chunks of the right width; now and then a wrong one.
    size_t n = in.ConsumeBool() ? static_cast<size_t>(w) : in.ConsumeIntegralInRange<size_t>(0, 2 * w);
    Bytes chunk = in.ConsumeBytes<uint8_t>(n);
    d->Add(index, chunk);
  }
  if (std::optional<Bytes> payload = d->Decoded()) {
    fuzz::Check(payload->size() == length, "a decoded payload has the asked length");
  }
}

void RoundTrip(FuzzedDataProvider& in) {
  int w = in.PickValueInArray(kWidths);
  size_t length = 2 * in.ConsumeIntegralInRange<size_t>(1, 512);
  Bytes payload = in.ConsumeBytes<uint8_t>(length);
  payload.resize(length);
  Result<Encoder> e = core::spqr::NewEncoder(w, payload);
  Result<Decoder> d = core::spqr::NewDecoder(w, length);
  fuzz::Check(e.has_value() && d.has_value(), "a valid width and length make a coder");
  std::set<uint16_t> used;
  // Enough distinct chunks always rebuild the payload: W bytes per chunk.
  size_t need = (length + w - 1) / static_cast<size_t>(w);
  uint16_t next_free = 0;  // once the input runs out: the lowest indexes not taken
  while (used.size() < need) {
    uint16_t index = in.remaining_bytes() >= 2 ? in.ConsumeIntegral<uint16_t>() : next_free++;
    if (!used.insert(index).second) continue;
    d->Add(index, e->ChunkAt(index));
  }
  std::optional<Bytes> back = d->Decoded();
  fuzz::Check(back.has_value() && *back == payload, "distinct chunks rebuild the payload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::InputText(data + 1, size - 1);
  FuzzedDataProvider in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: StoredDecoder(rest); break;
    case 1: StoredEncoder(rest); break;
    case 2: Chunks(in); break;
    case 3: RoundTrip(in); break;
  }
  return 0;
}
