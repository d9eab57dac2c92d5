// Chunk streams under a fixed key (support/files.h). The first input byte
// picks the path (bit 0), the framing (bit 1) and how the sealed stream is
// read (bit 2):
//   bit 0 clear  the input is a sealed stream, read to its end;
//   bit 0 set    the input is a plaintext written in pieces of fuzzed
//                sizes, which must read back whole;
//   bit 2 clear  reads of 4 KiB, each chunk opened in the reader's own
//                buffer;
//   bit 2 set    reads with room for a whole sealed chunk, opened in the
//                caller's buffer (one kept for the whole run, so these
//                inputs allocate no chunk buffer of 1 MiB).
#include <fuzzer/FuzzedDataProvider.h>

#include "store/byte_stream.h"
#include "store/chunk_stream.h"
#include "support/files.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

std::span<uint8_t> ReadBuffer(bool whole_chunk) {
  static Bytes small(4096), whole(store::kStreamSealedChunk);
  return whole_chunk ? std::span<uint8_t>(whole) : std::span<uint8_t>(small);
}

void Sealed(ByteView in, bool framed, bool whole_chunk) {
  store::ViewSource source(in);
  store::StreamReader reader(source, fuzz::kStreamKey, fuzz::kStreamPrefix, fuzz::kStreamAD, framed);
  std::span<uint8_t> buf = ReadBuffer(whole_chunk);
  while (true) {
    Result<size_t> n = reader.Read(buf);
    if (!n || *n == 0) return;
  }
}

void RoundTrip(FuzzedDataProvider& in, bool framed, bool whole_chunk) {
  store::BytesSink sealed;
  store::StreamWriter writer(sealed, fuzz::kStreamKey, fuzz::kStreamPrefix, fuzz::kStreamAD, framed);
  Bytes plain;
  while (in.remaining_bytes() > 0) {
    Bytes piece = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
    fuzz::Check(writer.Write(piece).has_value(), "a stream takes what is written");
    plain.insert(plain.end(), piece.begin(), piece.end());
  }
  fuzz::Check(writer.Close().has_value(), "a stream closes");
  store::ViewSource source(sealed.bytes());
  store::StreamReader reader(source, fuzz::kStreamKey, fuzz::kStreamPrefix, fuzz::kStreamAD, framed);
  std::span<uint8_t> buf = ReadBuffer(whole_chunk);
  Bytes back;
  while (true) {
    Result<size_t> n = reader.Read(buf);
    fuzz::Check(n.has_value(), "a written stream reads");
    if (*n == 0) break;
    back.insert(back.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  fuzz::Check(back == plain, "a stream reads back what was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool framed = data[0] & 2;
  bool whole_chunk = data[0] & 4;
  if (data[0] % 2 == 0) {
    Sealed(fuzz::InputBytes(data + 1, size - 1), framed, whole_chunk);
  } else {
    FuzzedDataProvider in(data + 1, size - 1);
    RoundTrip(in, framed, whole_chunk);
  }
  return 0;
}
