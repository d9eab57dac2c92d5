#include "relay/wire.h"

#include "base/encoding.h"

namespace zelvo::relay {

Result<Bytes> StrictBytes(std::string_view text, size_t size) {
  Result<Bytes> b = Unbase64Url(text, Base64Mode::kStrict);
  if (!b) return b;
  if (size != 0 && b->size() != size) {
    return Fail(Error::New("relay: want " + std::to_string(size) + " bytes, got " + std::to_string(b->size())));
  }
  return b;
}

}  // namespace zelvo::relay
