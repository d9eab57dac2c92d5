// Chunk streams under a fixed key (support/files.h). The first input byte
// picks the path (bit 0) and the framing (bit 1):
//   bit 0 clear  the input is a sealed stream, read to its end;
//   bit 0 set    the input is a plaintext written in pieces of fuzzed
//                sizes, which must read back whole.
#include <fuzzer/FuzzedDataProvider.h>

#include "store/byte_stream.h"
#include "store/chunk_stream.h"
#include "support/files.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

void Sealed(ByteView in, bool framed) {
  store::ViewSource source(in);
  store::StreamReader reader(source, fuzz::kStreamKey, fuzz::kStreamPrefix, fuzz::kStreamAD, framed);
  Bytes buf(4096);
  while (true) {
    Result<size_t> n = reader.Read(buf);
    if (!n || *n == 0) return;
  }
}

void RoundTrip(FuzzedDataProvider& in, bool framed) {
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
  Bytes back(plain.size() + 1);
  Result<size_t> n = store::ReadFull(reader, back);
  fuzz::Check(n.has_value() && *n == plain.size() && std::equal(plain.begin(), plain.end(), back.begin()),
              "a stream reads back what was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool framed = data[0] & 2;
  if (data[0] % 2 == 0) {
    Sealed(fuzz::InputBytes(data + 1, size - 1), framed);
  } else {
    FuzzedDataProvider in(data + 1, size - 1);
    RoundTrip(in, framed);
  }
  return 0;
}
