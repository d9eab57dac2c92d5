// Backup files: the header, and for the cheapest key costs the body (a chunk
// stream holding a record file) under a fixed secret. A header that parses
// writes back to its own bytes, read from bytes or from a stream alike.
#include <algorithm>

#include "store/backup.h"
#include "store/byte_stream.h"
#include "store/record_file.h"
#include "support/files.h"
#include "support/fixtures.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in = fuzz::InputBytes(data, size);
  Result<store::BackupHeader> h = store::ParseBackupHeader(in.first(std::min(in.size(), store::kBackupHeaderSize)));
  store::ViewSource source(in);
  Result<store::BackupHeader> read = store::ReadBackupHeader(source);
  fuzz::Check(h.has_value() == read.has_value(), "a header parses the same from bytes and from a stream");
  if (!h) return 0;
  fuzz::Check(*h == *read, "a header parses the same from bytes and from a stream");
  fuzz::Check(fuzz::Same(h->Bytes(), in.first(store::kBackupHeaderSize)), "a backup header re-encodes to its own bytes");
  // The key costs Argon2id of the header's choosing; only the cheapest are
  // worth running per input.
  if (h->Cost.T > 1 || h->Cost.M > 64) return 0;
  Result<store::StreamReader> body = store::OpenBackup(source, Bytes(32, 0x63), *h);
  if (body) (void)store::ReadRecords(*body, [](std::string_view, ByteView) { return Status{}; });
  return 0;
}
