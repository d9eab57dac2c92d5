// The JSON reader into records: the stored account record and a message body
// of any kind with its validation. A value that reads must write back to a
// text that reads to the same value again.
#include "base/json.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/sync.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

// Encode(v) reads back, and writing that again gives the same text.
template <class T>
std::string StableText(const T& v) {
  std::string text = json::Encode(v);
  Result<T> again = json::Decode<T>(text);
  fuzz::Check(again.has_value(), "an encoded record reads back");
  fuzz::Check(json::Encode(*again) == text, "an encoded record re-encodes to the same bytes");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::InputText(data, size);

  if (Result<core::Body> body = json::Decode<core::Body>(text)) {
    bool valid = body->Validate().has_value();
    std::string again = StableText(*body);
    Result<core::Body> reread = json::Decode<core::Body>(again);
    fuzz::Check(reread->Validate().has_value() == valid, "validation does not change across a re-encoding");
  }

  if (Result<core::Account> account = json::Decode<core::Account>(text)) StableText(*account);
  (void)core::UnmarshalAccount(fuzz::InputBytes(data, size));
  return 0;
}
