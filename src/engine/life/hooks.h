// The engine's callbacks to its host. The host sets them before Run and
// never changes them afterwards; an unset one is skipped. None is called
// with the engine lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "core/account/body.h"
#include "engine/life/host_types.h"

namespace zelvo::engine {

struct EngineHooks {
  std::function<void(const std::string& chat)> OnChange;  // "" = a list changed
  std::function<void(const engine::Contact& contact, bool is_new)> OnContact;
  std::function<void(const engine::Contact& contact, const core::CallSig& sig)> OnCall;
  std::function<void()> OnBoxChanged;
  std::function<void(const ContactRequest& request)> OnContactRequest;
  std::function<void(const GroupCallEvent& event)> OnGroupCall;
  std::function<void(const Notice& notice)> OnNotify;
  std::function<void(const Error& err)> OnBroken;
  std::function<void(int64_t next_ms)> OnPlanChanged;
  std::function<void(const std::string& device_name)> OnLinked;
  std::function<void()> OnUnlinked;
  // Every mailbox the relay's word alone stood on answers again after
  // OnUnlinked told it (UnlinkedBy was kBoxGone and is kNone again).
  std::function<void()> OnBoxBack;
};

}  // namespace zelvo::engine
