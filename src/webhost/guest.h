// The account session: the one object behind every page of one program run.
// It decides whether the account is fresh (nothing linked yet), locked,
// running or closed, opens the record store and the engine, and carries out
// the session methods the pages call ("start", "link", "linkCancel",
// "logout", "wipe", "restore", the duress wipe, "close"). Every other page
// method goes through Dispatch to the method table.
//
// This is the desktop's session: a linked device whose record store sits
// under the second key layer (layer_vault.h) and whose lock record is kept
// in step with the PIN keeper (key_sync.h).
//
// Locks, always taken in this order: pinMu (PIN-changing methods), life (one
// session operation at a time), mu (engine, store and state), recMu (the
// lock record: RecHold::mu). No event is posted with mu or recMu held.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/engine.h"
#include "store/disk.h"
#include "store/vault.h"
#include "webhost/call_hub.h"
#include "webhost/file_idb.h"
#include "webhost/keeper.h"
#include "webhost/lock_box.h"

namespace zelvo::webhost {

// Posts one page event; `data` is raw JSON.
using Poster = std::function<void(std::string_view event, const json::RawJson& data)>;

struct OpenedStore {
  std::shared_ptr<store::Disk> disk;
  std::shared_ptr<store::Vault> vault;  // the host vault, under the layer
};

// What a host fills to build a session. `New` copies each field.
struct GuestOptions {
  bool desk = true;    // a linked desktop device
  bool phone = false;  // the primary device's role (not built here)
  Poster emit;         // empty: events are dropped
  std::function<Result<OpenedStore>()> open;
  std::function<Status()> wipeStore;
  std::function<Status(const Records& records)> replace;
  std::shared_ptr<LockBox> lbox;
  std::shared_ptr<Keeper> keeper;
  // Told whenever the running engine changes (null, null when it stops).
  std::function<void(engine::Engine* engine, CallHub* hub)> onEngine;
  // Makes the calls hub of a running engine; empty: the silent hub.
  HubMaker hub;
  // Hears each link address the session shows as a code (test builds write
  // it where a phone driver can read it); empty: nobody.
  std::function<void(std::string_view address)> onLinkCode;
  // The clock the engine runs on; must outlive the session. Null: the
  // system clock.
  const Clock* clock = nullptr;
  engine::EngineOptions engineOptions;
  // Limits of the network steps the session bounds itself.
  std::chrono::milliseconds logoutCheckWait{10'000};
  std::chrono::milliseconds logoutWait{15'000};
  std::chrono::milliseconds boxWait{4'000};
  // Waiting for a stopped engine's Run to return before it is released;
  // a run still going after this is logged, then waited for.
  std::chrono::milliseconds runWaitLog{5'000};
};

class Guest {
 public:
  ~Guest();
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;

  // Runs one page method: its reply as JSON, or its error.
  Result<json::RawJson> Dispatch(std::string_view method, const json::RawJson& args);
  // A backup file handed over as bytes: the desktop answers
  // err.web.deskRestore.
  Result<json::RawJson> Restore(const json::RawJson& args, ByteView bytes);
  // Ends the session for good: every later method but "apiCancel" answers
  // err.web.closed.
  void Close();
  // The current lock record seals the layer secret.
  bool Sealed();

  struct State;

 private:
  friend std::shared_ptr<Guest> New(GuestOptions options);
  explicit Guest(std::shared_ptr<State> g) : g_(std::move(g)) {}
  std::shared_ptr<State> g_;
};

// A new session; nothing is opened before the first "start".
std::shared_ptr<Guest> New(GuestOptions options);

}  // namespace zelvo::webhost
