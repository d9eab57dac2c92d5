// The JSON reader into records: the stored account record and a message body
// of any kind with its validation. A value that reads must write back to a
// text that reads to the same value again, and a valid body stays valid. An
// invalid one may pass once written: reading counts an empty list ([]) as
// present, writing leaves it out.
#include "base/json.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/sync.h"
#include "support/fixtures.h"
#include "support/reencode.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::InputText(data, size);

  if (Result<core::Body> body = json::Decode<core::Body>(text)) {
    bool valid = body->Validate().has_value();
    core::Body reread = fuzz::Reencoded(*body, "a body re-encodes to the same bytes");
    fuzz::Check(!valid || reread.Validate().has_value(), "a valid body stays valid across a re-encoding");
  }

  if (Result<core::Account> account = json::Decode<core::Account>(text)) {
    (void)fuzz::Reencoded(*account, "an account re-encodes to the same bytes");
  }
  (void)core::UnmarshalAccount(fuzz::InputBytes(data, size));
  return 0;
}
