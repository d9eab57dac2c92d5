// The page bridge's reading of what the page posts: calls, announcements and
// their arguments and bytes, routed to a dispatcher that answers every
// session method with its arguments (behind the relay base rewriting) and a
// host-local handler that does the same. Every text the bridge posts back
// must be valid JSON.
#include "base/json.h"
#include "pagebridge/core.h"
#include "pagebridge/dispatcher.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

class Echo final : public pagebridge::Dispatcher {
 public:
  Result<pagebridge::Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) override {
    if (m == "bytes") return pagebridge::Outcome(pagebridge::ByteResult(std::move(bytes)));
    if (m == "fail") return Fail(Error::New("refused"));
    return pagebridge::Outcome(a);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<pagebridge::Dispatcher> dispatcher =
      pagebridge::WithBase(std::make_shared<Echo>(), "https://relay.zelvo.test");
  auto post = [](std::string text) {
    fuzz::Check(json::Parse(text).has_value(), "the bridge posts valid JSON");
  };
  auto local = [](std::string_view, const json::RawJson& a) -> Result<pagebridge::Outcome> {
    return pagebridge::Outcome(a);
  };
  {
    pagebridge::Core bridge([] { return dispatcher; }, post, "desk.", local);
    bridge.Handle(fuzz::InputText(data, size));
  }  // waits for the calls it started
  return 0;
}
