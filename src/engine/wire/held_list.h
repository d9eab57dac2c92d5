// The engine's held envelopes: the list kept under the record "held" (see
// held.h for its bounds) and the retry that opens them again once their
// sender's device is known. The list owns its entries and its marks; the
// receive path hands envelopes over and asks for retries through it.
//
// Every call expects the engine lock held.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "engine/wire/held.h"

namespace zelvo::engine {

struct Context;

class HeldList {
 public:
  explicit HeldList(Context& e) : e_(e) {}
  HeldList(const HeldList&) = delete;
  HeldList& operator=(const HeldList&) = delete;

  // Reads "held" when the engine opens; unreadable: nothing held.
  void Load();
  // Keeps an envelope whose sender device `from` is not known yet, under
  // the contact hint it was traced to (empty: none), first received at
  // `held_at` (0: now); an empty `from` drops it.
  void Hold(ByteView env, int64_t held_at, ByteView from, const std::string& hint);
  // Whether any envelope is held.
  bool Any() const { return !held_.empty(); }
  // Something arrived that may make a held envelope's device known: the
  // running batch retries the list before it ends.
  void MarkDue() { due_ = true; }
  bool Due() const { return due_; }
  // Opens again every held envelope whose device is known now, drops those
  // older than kHeldMaxAgeMs; the callbacks of those that opened.
  std::vector<std::function<void()>> Retry();
  // Forgets the envelopes traced to a contact.
  void DropContact(const std::string& id);
  // Drops the old entries, then writes the list when it changed.
  void Prune();
  // Writes the list when it changed. Outside a batch a failed write is
  // tried again by the next sweep; inside one it fails the batch.
  void Flush();

 private:
  friend struct EngineInternals;  // tests

  void drop(ByteView env);

  Context& e_;
  std::vector<HeldEnv> held_;  // oldest first
  bool dirty_ = false;         // the list must be written
  bool due_ = false;           // the list must be retried before the batch ends
  bool hit_ = false;           // Hold ran (a retry was held again)
};

}  // namespace zelvo::engine
