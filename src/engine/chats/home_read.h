// What the home screen shows, read under one hold of the engine lock, with
// the number of that hold: while the engine's StateMark() still equals it,
// nobody has taken the lock since, so nothing the read shows can have
// changed and a reply built from it may be handed out again.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/chats/self_info.h"
#include "engine/groups/groups.h"
#include "engine/life/host_types.h"

namespace zelvo::engine {

struct HomeParts {
  std::vector<ContactRequest> Requests;  // as Engine::Requests gives them
  std::vector<Contact> Contacts;         // as Engine::Contacts
  std::vector<Group> Groups;             // as Engine::Groups
  SelfInfo Self;                         // as Engine::Self
  uint64_t Mark = 0;                     // the lock hold the four were read under
};

}  // namespace zelvo::engine
