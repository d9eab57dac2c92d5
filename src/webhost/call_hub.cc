#include "webhost/call_hub.h"

namespace zelvo::webhost {
namespace {

class Silent final : public CallHub {
 public:
  void Tick() override {}
  void ServeHTTP(callhub::Response& resp, const callhub::Request&) override { resp.Write("{}"); }
  void CallStart(const std::string&, const std::string&) override {}
  void CallStartFromLog(const std::string&, const std::string&) override {}
  void GroupStart(const std::string&, const std::string&) override {}
  void GroupStartFromLog(const std::string&, const std::string&) override {}
  void Accept() override {}
  void Decline() override {}
  std::string RingingGroup() override { return ""; }
  void GroupJoin(const std::string&) override {}
  void GroupDecline() override {}
  void OnCallSig(const engine::Contact&, const core::CallSig&) override {}
  void OnGroupCall(const engine::GroupCallEvent&) override {}
  void Stop() override {}
};

}  // namespace

std::shared_ptr<CallHub> SilentHub() { return std::make_shared<Silent>(); }

}  // namespace zelvo::webhost
