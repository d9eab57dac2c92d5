// Own-device sync records as a body carries them, with their validation. A
// record that reads writes back to a text that reads to the same text, and a
// valid record stays valid after the trip. The other way need not hold:
// reading counts an empty list ([]) as present, writing leaves it out, so a
// record refused only for an empty list where none belongs passes once
// written.
#include "base/json.h"
#include "core/account/body.h"
#include "core/account/sync.h"
#include "support/fixtures.h"
#include "support/reencode.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<core::Sync> s = json::Decode<core::Sync>(fuzz::InputText(data, size));
  if (!s) return 0;
  bool ok = core::valid(&*s);
  core::Sync again = fuzz::Reencoded(*s, "a sync record re-encodes to the same bytes");
  fuzz::Check(!ok || core::valid(&again), "a valid record stays valid across a re-encoding");
  if (s->Contact) (void)core::valid(&*s->Contact);
  return 0;
}
