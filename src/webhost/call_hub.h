// What the account session needs of the calls hub of a running engine: a
// one-second tick, the call pages' requests ("api"), the page methods that
// start, answer and decline calls, and a stop. The hub itself is built
// elsewhere (calls_hub.h); a session made without a hub maker runs with the silent hub,
// which answers nothing.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "callhub/api.h"
#include "core/account/account.h"
#include "core/groups/callrec.h"
#include "engine/life/host_types.h"

namespace zelvo::engine {
class Engine;
}

namespace zelvo::webhost {

class CallHub {
 public:
  virtual ~CallHub() = default;
  // Called once a second while the engine runs.
  virtual void Tick() = 0;
  // One request of a call page, answered into `resp` on the calling task;
  // `req.cancel` ends a long poll (its page frame was cancelled or the
  // session stopped).
  virtual void ServeHTTP(callhub::Response& resp, const callhub::Request& req) = 0;

  // The call methods of the pages. None answers anything: the hub tells
  // the pages the outcome (a busy line, an unknown contact, a hidden chat)
  // through its own events and toasts. `kind` is "audio" or "video".
  // A one-to-one call to a contact; FromLog refuses a hidden chat.
  virtual void CallStart(const std::string& contact, const std::string& kind) = 0;
  virtual void CallStartFromLog(const std::string& contact, const std::string& kind) = 0;
  // A group call, or joining the group's running one; FromLog refuses a
  // hidden chat.
  virtual void GroupStart(const std::string& group, const std::string& kind) = 0;
  virtual void GroupStartFromLog(const std::string& group, const std::string& kind) = 0;
  // Answers or declines the ringing one-to-one call.
  virtual void Accept() = 0;
  virtual void Decline() = 0;
  // The group whose call invitation is ringing now; "" for none.
  virtual std::string RingingGroup() = 0;
  virtual void GroupJoin(const std::string& group) = 0;
  // Declines the ringing group invitation.
  virtual void GroupDecline() = 0;
  // A call signal from a contact (the engine's OnCall).
  virtual void OnCallSig(const engine::Contact& contact, const core::CallSig& sig) = 0;
  // One group-call event, one at a time in the engine's order.
  virtual void OnGroupCall(const engine::GroupCallEvent& event) = 0;
  // Ends every call and refuses later requests.
  virtual void Stop() = 0;
};

// What the hub gets from its session.
struct HubHost {
  std::function<void(std::string_view event, const json::RawJson& data)> post;  // bound to the run
  std::function<std::string()> lang;   // the page language ("ru" when none)
  std::function<std::string()> theme;  // "light", "dark" or "" (follow the system)
};

using HubMaker = std::function<std::shared_ptr<CallHub>(engine::Engine& engine, HubHost host)>;

// A hub with no calls: ticks do nothing, every request answers {} and
// every call method is ignored. Test hubs derive from it to watch the one
// operation they are about.
class QuietHub : public CallHub {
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

// The quiet hub a session runs with when it was given no hub maker.
std::shared_ptr<CallHub> SilentHub();

}  // namespace zelvo::webhost
