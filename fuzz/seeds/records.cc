/*
 * Stores one valid body for each kind in core::kBodyKinds, a stored account and a hand-written
 * body, with no mode byte in front.
 */
#include "base/json.h"
#include "core/account/account.h"
#include "core/account/sync.h"
#include "core/account_fixtures.h"
#include "core/seal_fixture.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

void Records(const std::filesystem::path& root) {
  Corpus c(root, "records");
  // Taking the kinds from the core list gives a kind added there its seed here.
  for (std::string_view kind : core::kBodyKinds) {
    c.Add("body-" + std::string(kind), json::Encode(core::testing::Valid(std::string(kind))));
  }
  core::testing::Pair p = core::testing::NewPair();
  c.Add("account", core::testing::Stored(p.bob));
  // Refused for its empty list, yet valid once written without it.
  c.Add("body-text-empty-refs", R"({"t":"text","id":"0123456789abcdef0123456789abcdef","at":1700000000123,"text":"hi","refs":[]})");
}

}  // namespace zelvo::fuzz::seeds
