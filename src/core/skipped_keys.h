// The stores of skipped message keys: the keys of messages that a ratchet
// passed over and may still receive out of order. The classic ratchet keys
// them by the sender's ratchet public key and message number, the
// post-quantum chains by epoch and index.
//
// A store keeps at most kMaxStored keys. When a gap needs room beyond that,
// the oldest stored keys are dropped (wiped) to make it: a message lost for
// good must not wedge the session, while one far behind the others is the
// likeliest never to come.
//
// Compact by design: every message works on a deep copy of the ratchet, so
// a store is one flat array of fixed-size entries, oldest first, and a copy
// is one allocation and one block copy. Lookups scan it; 2,000 entries take
// microseconds. Every key that leaves the store (taken, dropped, or the
// store destroyed or overwritten) is wiped, including the copies that moving
// entries leave behind.
//
// A plain value: copies are independent. Not safe for concurrent mutation;
// the ratchet's owner serialises access.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "core/key32.h"

namespace zelvo::core {

// Where a classic skipped key belongs: the sender's ratchet public key and
// the message number. Its text (`skipKey`) is the key in lower-case hex (64
// digits), "/", and the number in decimal.
struct SkipIndex {
  std::array<uint8_t, 32> dh{};
  uint32_t n = 0;

  bool operator==(const SkipIndex&) const = default;
  std::string ToText() const;
  // Refuses anything but the exact text ToText writes.
  static Result<SkipIndex> FromText(std::string_view text);
};

// Where a skipped post-quantum key belongs: epoch and index in its chain.
// Its text (`pqSkipKey`) is both in decimal with a "/" between.
struct PQSkipIndex {
  uint64_t epoch = 0;
  uint32_t n = 0;

  bool operator==(const PQSkipIndex&) const = default;
  std::string ToText() const;
  // Refuses anything but the exact text ToText writes.
  static Result<PQSkipIndex> FromText(std::string_view text);
};

template <class Index>
class SkippedKeys {
 public:
  static constexpr size_t kMaxStored = 2000;

  struct Entry {
    Index index;
    std::array<uint8_t, 32> key;
  };

  SkippedKeys() = default;
  ~SkippedKeys() { Wipe(); }
  SkippedKeys(const SkippedKeys& o) : entries_(o.entries_) {}
  SkippedKeys& operator=(const SkippedKeys& o) {
    if (this != &o) {
      Wipe();
      entries_ = o.entries_;
    }
    return *this;
  }
  SkippedKeys(SkippedKeys&& o) noexcept : entries_(std::move(o.entries_)) { o.entries_.clear(); }
  SkippedKeys& operator=(SkippedKeys&& o) noexcept {
    if (this != &o) {
      Wipe();
      entries_ = std::move(o.entries_);
      o.entries_.clear();
    }
    return *this;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Oldest first.
  std::span<const Entry> entries() const { return entries_; }

  bool Contains(const Index& index) const { return find(index) != entries_.size(); }

  // Removes the key stored under `index` and returns it, or nothing.
  std::optional<Key32> Take(const Index& index) {
    size_t at = find(index);
    if (at == entries_.size()) return std::nullopt;
    Key32 key(entries_[at].key);
    removeAt(at);
    return key;
  }

  // Drops the oldest keys until `incoming` more fit under kMaxStored (all of
  // them when incoming is kMaxStored or more), and reserves room for them.
  // Returns how many were dropped.
  size_t MakeRoom(size_t incoming) {
    size_t keep = incoming >= kMaxStored ? 0 : kMaxStored - incoming;
    size_t drop = entries_.size() > keep ? entries_.size() - keep : 0;
    if (drop > 0) {
      std::copy(entries_.begin() + drop, entries_.end(), entries_.begin());
      shrinkBy(drop);
    }
    reserve(entries_.size() + incoming);
    return drop;
  }

  // Stores `key` (32 bytes) under `index` as the newest entry; when the store
  // is full the oldest is dropped first. Requires: nothing is stored under
  // `index` yet (a ratchet never derives one message key twice on a path
  // that succeeds); a second entry would only shadow the first.
  void Add(const Index& index, ByteView key) {
    if (entries_.size() >= kMaxStored) MakeRoom(1);
    reserve(entries_.size() + 1);
    Entry& e = entries_.emplace_back();
    e.index = index;
    std::copy_n(Key32(key).array().begin(), 32, e.key.begin());
  }

  // Removes (wiping) every entry whose index satisfies `pred`, keeping the
  // order of the rest. Returns how many went.
  template <class Pred>
  size_t RemoveIf(Pred pred) {
    auto end = std::stable_partition(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return !pred(e.index); });
    size_t gone = static_cast<size_t>(entries_.end() - end);
    // The partition may have left keys of kept entries in the tail too.
    shrinkBy(gone);
    return gone;
  }

  // Overwrites every key with zeros and empties the store.
  void Wipe() {
    SecureWipe(entries_.data(), entries_.size() * sizeof(Entry));
    entries_.clear();
  }

 private:
  size_t find(const Index& index) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].index == index) return i;
    }
    return entries_.size();
  }

  void removeAt(size_t at) {
    std::copy(entries_.begin() + at + 1, entries_.end(), entries_.begin() + at);
    shrinkBy(1);
  }

  // Wipes the last `n` entries, then drops them.
  void shrinkBy(size_t n) {
    SecureWipe(entries_.data() + entries_.size() - n, n * sizeof(Entry));
    entries_.resize(entries_.size() - n);
  }

  // Grows the array by hand so that the old block is wiped, not just freed.
  void reserve(size_t want) {
    if (entries_.capacity() >= want) return;
    std::vector<Entry> bigger;
    bigger.reserve(std::max(want, std::min(2 * entries_.capacity(), kMaxStored)));
    bigger.assign(entries_.begin(), entries_.end());
    Wipe();
    entries_.swap(bigger);
  }

  friend struct json::Codec<SkippedKeys>;

  std::vector<Entry> entries_;
};

using SkipStore = SkippedKeys<SkipIndex>;
using PQSkipStore = SkippedKeys<PQSkipIndex>;

}  // namespace zelvo::core

namespace zelvo::json {

// An object from each index's text to its key in standard base64, written
// oldest first (not in key order: the order is the age that eviction goes
// by, and it survives a save and reload). Reading keeps document order;
// refuses a name that is not an index's exact text and a key that is not 32
// bytes; a repeated name replaces the earlier entry's key; beyond kMaxStored
// entries the oldest are dropped. null reads as empty.
template <class Index>
struct Codec<core::SkippedKeys<Index>> {
  using Store = core::SkippedKeys<Index>;
  static void Write(Writer& w, const Store& s, unsigned f) {
    w.BeginObject();
    for (const auto& e : s.entries()) {
      w.Key(e.index.ToText());
      Codec<Secret>::Write(w, Secret(ByteView(e.key)), f);
    }
    w.EndObject();
  }
  static bool IsEmpty(const Store& s) { return s.empty(); }
  static Status Read(const Value& v, Store& out, unsigned f) {
    if (v.is_null()) {
      out = Store();
      return {};
    }
    if (!v.is_object()) return Fail(detail::TypeError("object", v));
    Store read;
    read.reserve(v.as_object().size());
    std::unordered_map<std::string_view, size_t> seen;
    for (const Member& m : v.as_object()) {
      Result<Index> index = Index::FromText(m.name);
      if (!index) return Fail(detail::InField(m.name, index.error()));
      Secret key;
      if (Status s = ReadOrEmpty(m.value, key, f); !s) return Fail(detail::InField(m.name, s.error()));
      if (key.size() != 32) {
        return Fail(detail::InField(m.name, Error::New("json: want a 32-byte key")));
      }
      auto [at, fresh] = seen.try_emplace(m.name, read.entries_.size());
      if (fresh) read.entries_.emplace_back();
      typename Store::Entry& e = read.entries_[at->second];
      e.index = *index;
      std::copy_n(key.begin(), 32, e.key.begin());
    }
    // A store never holds more than its limit; an older writer could not
    // have written more either.
    read.MakeRoom(0);
    out = std::move(read);
    return {};
  }
};

}  // namespace zelvo::json
