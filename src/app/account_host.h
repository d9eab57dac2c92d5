// The program's side of the account session: which session is current, the
// store it opens under the data root's key-encryption key, detaching that
// store, wiping it, and the steps of quitting.
//
// One per process. Page calls reach the current session through
// Dispatcher(); events of a session go out only while it is still the
// current one, so a replaced session reaches no page.
//
// Every operation is safe for concurrent use. The mutex guards the current
// session, the open disk and the save watcher only; nothing calls out while
// holding it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "desktop/keys/kek.h"
#include "desktop/keys/lazy_keeper.h"
#include "desktop/keys/wipe.h"
#include "desktop/session_factory.h"
#include "engine/life/options.h"
#include "pagebridge/dispatcher.h"
#include "webhost/guest.h"
#include "webhost/save_watch.h"
#include "webhost/web_disk.h"

namespace zelvo::app {

struct AccountHostOptions {
  std::filesystem::path root;  // the data root
  desktop::keys::KekPlatform kek;
  // The relay base every "start" gets, whatever the page sent.
  std::string relayBase;
  engine::EngineOptions engine;
  // Makes the calls hub of a running engine; empty: the silent hub.
  webhost::HubMaker hub;
  // Hands one event of the current session to the pages (the bridge's Emit).
  webhost::Poster emit;
  // How long closing the session may take before the program ends without
  // waiting for it (its store refuses writes by then).
  std::chrono::milliseconds closeWait{10'000};
  // Told when the session has wiped the account data (after the erase,
  // whatever its result): the desktop settings and the page storage follow.
  std::function<void()> onWiped;
  // Hears each link address the session shows (test builds).
  std::function<void(std::string_view address)> onLinkCode;
};

class AccountHost final : public desktop::SessionFactory {
 public:
  explicit AccountHost(AccountHostOptions options);
  ~AccountHost() override;
  AccountHost(const AccountHost&) = delete;
  AccountHost& operator=(const AccountHost&) = delete;

  // The current session as the page bridge sees it: the relay base put
  // into "start".
  std::shared_ptr<pagebridge::Dispatcher> Dispatcher();
  // The current session.
  std::shared_ptr<webhost::Guest> Current();

  // Makes a fresh session the current one and returns it.
  std::shared_ptr<webhost::Guest> NewGuest();

  // The session's store: the key-encryption key of the root, the keeper
  // told its kind, the record folder loaded as the web disk.
  Result<webhost::OpenedStore> Open();
  // Detaches the open disk: every later write and removal on it fails with
  // err.web.gone. Returns the detached disk, or null when none was open.
  std::shared_ptr<webhost::WebDisk> DetachDisk();
  // Detaches the disk, then erases every key and record of the root.
  Status WipeStore();
  // Detaches the disk and replaces its records (err.web.gone without one).
  Status Replace(const webhost::Records& records);

  // Locks the session through its own "lock" method, not through the page
  // (which may be gone); a failure is logged.
  void Lock();
  // Quitting begins: the session locks (Lock), then the disk is detached.
  void Quit();
  // Closes the current session, waiting at most closeWait. False when the
  // wait ran out (the closing goes on in the background).
  bool Close();

  // The PIN keeper of the root, made once the key's kind is known.
  desktop::keys::LazyKeeper& Keeper() { return *keeper_; }

  // desktop::SessionFactory, for the desktop operations' reset.
  void StopDisk() override { DetachDisk(); }
  std::shared_ptr<desktop::Session> NewSession() override;

 private:
  void emitFrom(const webhost::Guest* from, std::string_view event, const json::RawJson& data);

  const AccountHostOptions o_;
  const std::shared_ptr<desktop::keys::LazyKeeper> keeper_;
  std::mutex mu_;  // guards the three below
  std::shared_ptr<webhost::Guest> g_;
  std::shared_ptr<webhost::WebDisk> disk_;
  std::shared_ptr<webhost::SaveWatch> saves_;
  // Sessions being closed off the caller's thread.
  std::mutex closingMu_;
  std::vector<std::shared_ptr<std::thread>> closing_;
};

// The erase of a data root's keys and records over the real record folder.
desktop::keys::WipeSetup WipeSetupFor(desktop::keys::KekPlatform kek);

// err.web.gone: the store was detached (the program quits, or the data
// were erased).
const Error& ErrStoreGone();

}  // namespace zelvo::app
