// Group states as peers send them, with ValidState and the state hash. A
// state that reads writes back to a text that reads to the same text, and
// is judged the same way after the trip.
#include "base/json.h"
#include "core/groups/group.h"
#include "support/fixtures.h"
#include "support/reencode.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<core::GroupState> g = json::Decode<core::GroupState>(fuzz::InputText(data, size));
  if (!g) return 0;
  bool ok = core::ValidState(&*g).has_value();
  core::GroupState again = fuzz::Reencoded(*g, "a group state re-encodes to the same bytes");
  fuzz::Check(core::ValidState(&again).has_value() == ok, "validation does not change across a re-encoding");
  if (ok) {
    fuzz::Check(core::stateHash(*g) == core::stateHash(again), "a state's hash survives a re-encoding");
    (void)core::FirstAdmin(*g);
  }
  return 0;
}
