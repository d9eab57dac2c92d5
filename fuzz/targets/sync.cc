// Own-device sync records as a body carries them, with their validation. A
// record that reads writes back to a text that reads to the same text, and
// is judged the same way after the trip.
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
  fuzz::Check(core::valid(&again) == ok, "validation does not change across a re-encoding");
  if (s->Contact) (void)core::valid(&*s->Contact);
  return 0;
}
