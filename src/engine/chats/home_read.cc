// The home screen's reads under one hold of the lock: the same bodies the
// public reads run (group_requests.cc, views.cc, groups.cc, self.cc).
#include <mutex>

#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"

namespace zelvo::engine {

HomeParts Engine::HomeRead() {
  std::lock_guard lock(mu_);
  HomeParts out;
  out.Mark = mu_.Taken();
  out.Requests = groupDesk_->requestsHeld();
  out.Contacts = chatDesk_->contactsHeld();
  out.Groups = groupDesk_->groupsHeld();
  out.Self = chatDesk_->selfHeld();
  return out;
}

uint64_t Engine::StateMark() const { return mu_.Taken(); }

}  // namespace zelvo::engine
