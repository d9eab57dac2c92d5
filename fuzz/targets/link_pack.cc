// Link packs as a new device downloads them. The first input byte picks the
// path:
//   0  a downloaded pack, read under a fixed key;
//   1  a pack's record file (the harness adds the digest), sealed by the
//      harness into a pack under the fixed key, so the account copy and the
//      records after it are reached;
//   2  a downloaded file, unpadded against an announced size and digest.
#include <fuzzer/FuzzedDataProvider.h>

#include "store/byte_stream.h"
#include "store/link_pack.h"
#include "support/files.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

void Read(ByteView pack) {
  store::ViewSource source(pack);
  (void)store::ReadLinkPack(source, fuzz::kStreamKey, [](std::string_view, ByteView) { return Status{}; });
}

void Sealed(ByteView records) {
  Bytes file = fuzz::WithDigest(records);
  store::BytesSink pack;
  Result<store::StreamWriter> w = store::NewLinkPackWriter(pack, fuzz::kStreamKey);
  fuzz::Check(w.has_value(), "a pack starts");
  fuzz::Check(w->Write(file).has_value() && w->Close().has_value(), "a pack is written");
  Read(pack.bytes());
}

void Unpad(FuzzedDataProvider& in) {
  int64_t size = in.ConsumeIntegral<int64_t>();
  bool pad = in.ConsumeBool();
  Bytes sha = in.ConsumeBytes<uint8_t>(32);
  Bytes file = in.ConsumeRemainingBytes<uint8_t>();
  // Files are whole 256 KiB units: a short input may be padded out to one.
  if (pad && file.size() < (256u << 10)) file.resize(256u << 10);
  Result<ByteView> pack = store::UnpadLinkPack(file, size, sha);
  if (pack) fuzz::Check(static_cast<int64_t>(pack->size()) == size, "an unpadded pack has the announced size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView rest = fuzz::InputBytes(data + 1, size - 1);
  FuzzedDataProvider in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Read(rest); break;
    case 1: Sealed(rest); break;
    case 2: Unpad(in); break;
  }
  return 0;
}
