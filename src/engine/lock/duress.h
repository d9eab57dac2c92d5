// What the engine needs of its host to wipe the account after the duress
// PIN: a durable mark that survives the wipe, the wipe itself, and opening
// a new empty account. Optional abilities are separate interfaces that the
// same host object may also implement; the engine finds them with
// dynamic_cast.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"
#include "store/vault.h"

namespace zelvo::engine {

class Engine;

class DuressHost {
 public:
  virtual ~DuressHost() = default;
  // Stores the mark durably, outside what Wipe destroys.
  virtual Status Mark(ByteView mark) = 0;
  // The stored mark, if any.
  virtual std::optional<Bytes> Marked() = 0;
  // Opens a new empty account engine on what Wipe left.
  virtual Result<std::unique_ptr<Engine>> Open() = 0;
  virtual Status Unmark() = 0;
  // The vault that wraps the mark; after Wipe it may be another one.
  virtual store::Vault& Vault() = 0;
  // Destroys the account's stored data and key material.
  virtual Status Wipe() = 0;
};

// A wipe completed at start (Engine::FinishDuress): the new account's
// engine, null when none was opened; found = false when no wipe was marked.
struct FinishedWipe {
  std::unique_ptr<Engine> engine;
  bool found = false;
};

// True: no new account is opened after the wipe (the desktop).
class NoNewHost {
 public:
  virtual ~NoNewHost() = default;
  virtual bool NoNew() = 0;
};

// Duress waits at most BoxWait for the mailbox closing before it returns.
class BoxWaiter {
 public:
  virtual ~BoxWaiter() = default;
  virtual std::chrono::milliseconds BoxWait() = 0;
};

// Sweep runs on a task of its own once a wipe has finished.
class Sweeper {
 public:
  virtual ~Sweeper() = default;
  virtual void Sweep() = 0;
};

}  // namespace zelvo::engine
