#include "webhost/call_hub.h"

namespace zelvo::webhost {
namespace {

class Silent final : public CallHub {
 public:
  void Tick() override {}
  Result<json::RawJson> ServeHTTP(std::stop_token, std::string_view, const json::RawJson&) override {
    return json::RawJson{"{}"};
  }
  void OnCallSig(const engine::Contact&, const core::CallSig&) override {}
  void OnGroupCall(const engine::GroupCallEvent&) override {}
  void Stop() override {}
};

}  // namespace

std::shared_ptr<CallHub> SilentHub() { return std::make_shared<Silent>(); }

}  // namespace zelvo::webhost
