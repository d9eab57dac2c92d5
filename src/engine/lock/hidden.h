// The hidden chats as the PIN reveals them (Engine::HiddenChats, hidden.cc).
#pragma once

#include <vector>

#include "engine/groups/groups.h"
#include "engine/life/host_types.h"
#include "engine/lock/lock.h"

namespace zelvo::engine {

// The contacts and groups whose chats are hidden on this device, and the
// PIN check that revealed them (both lists empty when it failed).
struct HiddenList {
  std::vector<engine::Contact> contacts;
  std::vector<engine::Group> groups;
  PinCheck check;
};

}  // namespace zelvo::engine
