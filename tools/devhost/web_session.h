// The devhost's web-host mode: the real account session on a data root,
// as the desktop program builds it, with development stand-ins for what
// guards the machine's keys: the store's outer vault is a key file beside
// the records ("vault.key", readable by its owner only) and the PIN keeper
// is the tests' in-memory keeper without a chip (its seals last one run,
// so a desktop locked by a PIN opens only in the run that set it).
//
// Data root: the record folder "data", the lock record "lock.bin" and
// "vault.key". Never point it at an account that matters.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "pagebridge/dispatcher.h"
#include "store/relay_client.h"
#include "webhost/guest.h"
#include "webhost/keeper.h"

namespace zelvo::devhost {

// The session hooks of a data root: `open` (the record folder and its web
// disk, under the given vault, its writes watched: saveFail and saveOk go to
// `emit`), `wipeStore`, `replace`, the lock box and the keeper, and `emit`.
// The caller adds the hub, the clock and the engine options. Errors: the
// lock box cannot be made.
Result<webhost::GuestOptions> RootSession(const std::filesystem::path& root, std::shared_ptr<store::Vault> vault,
                                          std::shared_ptr<webhost::Keeper> keeper, webhost::Poster emit);

struct WebSession {
  std::filesystem::path root;
  std::string relay;      // the relay's base URL; its host[:port] is the default relay host
  std::string root_pem;   // roots trusted in place of the system's; empty: none
};

// A running session of the web-host mode and the dispatcher the page bridge
// hands its calls to ("start" gets the relay as its base).
struct WebSessionHandle {
  std::shared_ptr<webhost::Guest> guest;
  std::shared_ptr<pagebridge::Dispatcher> calls;
};

// The session of `s` with the real calls hub, the relay in test mode (a
// loopback relay over plain HTTP or under `root_pem`); its events go to
// `emit`. Errors: the data root or its key file cannot be made or read.
Result<WebSessionHandle> OpenWebSession(const WebSession& s, webhost::Poster emit);

}  // namespace zelvo::devhost
