// Texts from JSON (chat items and errors that peers and stored chats carry),
// rendered in a language chosen by the first input byte. A text that reads
// writes back to a text that reads to the same text.
#include <array>

#include "base/json.h"
#include "i18n/render.h"
#include "i18n/text.h"
#include "support/fixtures.h"
#include "support/reencode.h"

using namespace zelvo;

namespace {

// Languages with different plural rules and scripts, and one we lack.
constexpr std::array<std::string_view, 8> kLangs = {"en", "ru", "pl", "lt", "ga", "de", "sr", "xx"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Result<i18n::Text> t = json::Decode<i18n::Text>(fuzz::InputText(data + 1, size - 1));
  if (!t) return 0;
  (void)fuzz::Reencoded(*t, "a text re-encodes to the same bytes");
  (void)i18n::Render(kLangs[data[0] % kLangs.size()], *t);
  return 0;
}
