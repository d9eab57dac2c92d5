// The linked role's opening: a folder that holds a linked account opens it;
// a folder without one links a new desktop device to a phone and keeps the
// account in the folder once the phone sent it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "engine/engine.h"
#include "store/vault.h"

namespace zelvo::phone {

struct LinkedSetup {
  std::filesystem::path dir;  // holds "records/" once linked
  std::string base;           // the relay base URL
  std::string name;           // this device's name, shown on the phone
  engine::EngineOptions options;
};

// Opens the linked account in setup.dir, or links a new one: `show` gets
// each link address the phone may scan (a new one when a code lapses),
// on the calling thread. The linking runs on the calling thread until it
// ends or `stop` is requested. The account's records reach "records/" only
// once the phone's account pack was taken in (built aside in memory, then
// moved in whole), so a failed link leaves no account behind. Errors: the
// engine's linking errors (err.core.linkExpired, err.link.refused, ...),
// the store's, and a folder that holds a main account. The engine is not
// running yet.
Result<std::unique_ptr<engine::Engine>> OpenLinkedFolder(
    const LinkedSetup& setup, store::Vault& vault, std::stop_token stop,
    const std::function<void(const std::string& address)>& show);

}  // namespace zelvo::phone
