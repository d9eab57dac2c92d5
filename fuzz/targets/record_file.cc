// Record files (inside backups, account packs and the transfer channel).
// The first input byte picks the path:
//   even  the input is a record file as it stands;
//   odd   the input is the records and terminator; the harness adds the
//         closing digest so the records themselves are reached.
// A record file that reads writes back to exactly its own bytes.
#include "store/byte_stream.h"
#include "store/record_file.h"
#include "support/files.h"
#include "support/fixtures.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView rest = fuzz::InputBytes(data + 1, size - 1);
  Bytes file = data[0] % 2 == 0 ? Bytes(rest.begin(), rest.end()) : fuzz::WithDigest(rest);
  store::ViewSource source(file);
  store::BytesSink copy;
  store::RecWriter writer(copy);
  Status read = store::ReadRecords(source, [&](std::string_view name, ByteView d) { return writer.Put(name, d); });
  if (read) {
    fuzz::Check(writer.Close().has_value() && fuzz::Same(copy.bytes(), file), "a record file re-encodes to its own bytes");
  }
  return 0;
}
