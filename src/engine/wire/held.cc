// Held envelopes: holding, trimming, retrying, ageing and writing the list.
#include "engine/wire/held.h"

#include <algorithm>
#include <map>

#include "core/devices/opendev.h"
#include "core/groups/group.h"
#include "engine/engine.h"
#include "engine/wire/held_list.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {
namespace {

// Keeps envelopes that cannot be opened yet and feeds them to the receiver again later. Hold adds
// or updates an entry and trims the list; Retry replays entries through receiveEnv and uses hit_,
// which Hold sets, to see whether an envelope was held once more. Changes only mark the list
// dirty, so Flush has to follow Hold, Retry or DropContact for them to reach the store, while
// Prune flushes by itself.
std::string KeyOf(ByteView from) { return std::string(from.begin(), from.end()); }

}  // namespace

void TrimHeld(std::vector<HeldEnv>& held) {
  std::map<std::string, size_t> per_hint;
  std::map<std::string, size_t> per_key;
  size_t hinted = 0;
  size_t unhinted = 0;
  std::vector<bool> keep(held.size(), false);
  for (size_t i = held.size(); i-- > 0;) {
    const HeldEnv& h = held[i];
    const std::string key = KeyOf(h.From);
    // The count grows only for entries that are kept. Of ten envelopes from one key under one
    // hint, the newest eight stay and the two oldest go.
    if (!h.From.empty() && per_key[key] >= kHeldPerKey) continue;
    if (h.C.empty()) {
      if (unhinted >= kHeldUnhinted) continue;
      ++unhinted;
    } else {
      size_t& same = per_hint[h.C];
      if (same >= kHeldPerHint || hinted >= kHeldHinted) continue;
      ++same;
      ++hinted;
    }
    if (!h.From.empty()) ++per_key[key];
    keep[i] = true;
  }
  size_t at = 0;
  // The counter is captured by reference and pairs each entry with its keep flag, which relies on
  // the entries being visited once each, front to back.
  std::erase_if(held, [&](const HeldEnv&) { return !keep[at++]; });
}

bool PruneHeld(std::vector<HeldEnv>& held, int64_t now_ms) {
  // An entry aged exactly 604,800,000 ms stays; one millisecond more and it goes.
  return std::erase_if(held, [&](const HeldEnv& h) { return now_ms - h.At > kHeldMaxAgeMs; }) > 0;
}

void AdoptStray(std::vector<HeldEnv>& held, ByteView from, const std::string& c) {
  for (HeldEnv& h : held) {
    if (h.C.empty() && core::SameKey(h.From, from)) h.C = c;
  }
}

void HeldList::Load() {
  if (Result<bool> got = e_.st_->Get("held", held_); !got) held_.clear();  // unreadable: nothing held
}

void HeldList::DropContact(const std::string& id) {
  if (std::erase_if(held_, [&](const HeldEnv& h) { return h.C == id; }) > 0) dirty_ = true;
}

void HeldList::Hold(ByteView env, int64_t held_at, ByteView from, const std::string& hint) {
  if (from.empty()) return;  // nothing to wait for: the envelope is dropped
  // Set before the duplicate check, because an envelope held again during Retry is still in the
  // list and must count as wanted.
  hit_ = true;
  auto same = std::find_if(held_.begin(), held_.end(), [&](const HeldEnv& h) { return core::SameKey(h.Env, env); });
  if (same != held_.end()) {
    // The first hint sticks, and a duplicate never refreshes the entry's time.
    if (!same->C.empty() || hint.empty()) return;
    same->C = hint;
    AdoptStray(held_, from, hint);
    // With a hint, the entries now count against the hinted limits instead of the unhinted one, so
    // the list is trimmed again.
    TrimHeld(held_);
    dirty_ = true;
    return;
  }
  std::string c = hint;
  if (c.empty()) {
    // Another entry from the same sender key may already have been traced to a contact, and its
    // hint serves for this one too.
    auto known = std::find_if(held_.begin(), held_.end(),
                              [&](const HeldEnv& h) { return !h.C.empty() && core::SameKey(h.From, from); });
    if (known != held_.end()) c = known->C;
  }
  held_.push_back(HeldEnv{Bytes(env.begin(), env.end()), held_at != 0 ? held_at : e_.nowMs(),
                          Bytes(from.begin(), from.end()), c});
  if (!c.empty()) AdoptStray(held_, from, c);
  TrimHeld(held_);
  dirty_ = true;
}

void HeldList::drop(ByteView env) {
  std::erase_if(held_, [&](const HeldEnv& h) { return core::SameKey(h.Env, env); });
}

std::vector<std::function<void()>> HeldList::Retry() {
  due_ = false;
  std::vector<std::function<void()>> callbacks;
  if (held_.empty()) return callbacks;
  // The loop walks a copy because receiveEnv can lead back into Hold, which changes held_.
  const std::vector<HeldEnv> pass = held_;
  for (const HeldEnv& h : pass) {
    if (e_.nowMs() - h.At > kHeldMaxAgeMs) {
      drop(h.Env);
      dirty_ = true;
      continue;
    }
    // The sender's device is still unknown, so the entry waits without an attempt to open it.
    if (!h.From.empty() && !core::KnowsDevice(e_.acc_, h.From)) continue;
    hit_ = false;
    auto cb = e_.recv_->receiveEnv(h.Env, h.At);
    // Nothing held the envelope again, so it is finished with, whether or not it produced a
    // callback.
    if (!hit_) {
      drop(h.Env);
      dirty_ = true;
    }
    if (cb) callbacks.push_back(std::move(cb));
  }
  return callbacks;
}

void HeldList::Prune() {
  if (PruneHeld(held_, e_.nowMs())) dirty_ = true;
  Flush();
}

void HeldList::Flush() {
  if (!dirty_) return;
  // Cleared before the write and set again if it fails, so the next Flush retries.
  dirty_ = false;
  if (!e_.st_->Put("held", held_)) dirty_ = true;
}

}  // namespace zelvo::engine
