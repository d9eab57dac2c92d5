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
// Compact by design, since every message works on a deep copy of the
// ratchet: a store is one flat array of fixed-size entries, oldest first,
// which copies of the store share until one of them changes it. Lookups scan
// it; 2,000 entries take microseconds. Every key that leaves the store
// (taken, dropped, or its last holder destroyed or overwritten) is wiped,
// including the stale copies that moving entries leave behind.
//
// A value type: copies behave as independent deep copies. One store is not
// safe for concurrent mutation (the ratchet's owner serialises access);
// distinct copies may be used from distinct threads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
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
#include "core/session/key32.h"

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

  size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  // Oldest first. Valid until the store is next changed.
  std::span<const Entry> entries() const { return list(); }

  bool Contains(const Index& index) const { return find(index) != size(); }

  // Removes the key stored under `index` and returns it, or nothing.
  std::optional<Key32> Take(const Index& index) {
    size_t at = find(index);
    if (at == size()) return std::nullopt;
    Key32 key(list()[at].key);
    std::vector<Entry>& v = own();
    std::copy(v.begin() + at + 1, v.end(), v.begin() + at);
    shrinkBy(v, 1);
    return key;
  }

  // Drops the oldest keys until `incoming` more fit under kMaxStored (all of
  // them when incoming is kMaxStored or more), and reserves room for them.
  // Returns how many were dropped.
  size_t MakeRoom(size_t incoming) {
    size_t keep = incoming >= kMaxStored ? 0 : kMaxStored - incoming;
    size_t drop = size() > keep ? size() - keep : 0;
    if (drop == 0 && incoming == 0) return 0;
    std::vector<Entry>& v = own();
    if (drop > 0) {
      std::copy(v.begin() + drop, v.end(), v.begin());
      shrinkBy(v, drop);
    }
    reserve(v, v.size() + incoming);
    return drop;
  }

  // Stores `key` (32 bytes) under `index` as the newest entry; when the store
  // is full the oldest is dropped first. Requires: nothing is stored under
  // `index` yet (a ratchet never derives one message key twice on a path
  // that succeeds); a second entry would only shadow the first.
  void Add(const Index& index, ByteView key) {
    if (size() >= kMaxStored) MakeRoom(1);
    std::vector<Entry>& v = own();
    reserve(v, v.size() + 1);
    Entry& e = v.emplace_back();
    e.index = index;
    std::copy_n(Key32(key).array().begin(), 32, e.key.begin());
  }

  // Removes (wiping) every entry whose index satisfies `pred`, keeping the
  // order of the rest. Returns how many went.
  template <class Pred>
  size_t RemoveIf(Pred pred) {
    if (std::ranges::none_of(list(), [&](const Entry& e) { return pred(e.index); })) return 0;
    std::vector<Entry>& v = own();
    // In place: a partition with a buffer would leave copies of keys behind.
    auto end = std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return pred(e.index); });
    size_t gone = static_cast<size_t>(v.end() - end);
    shrinkBy(v, gone);  // the tail holds stale copies of kept keys too
    return gone;
  }

  // Forgets every key. Keys no other copy of the store shares are
  // overwritten with zeros at once.
  void Wipe() { block_.reset(); }

 private:
  friend struct json::Codec<SkippedKeys>;

  // The entries, shared by copies of the store until one of them changes
  // (copy on write): a message's working copy of a ratchet costs nothing
  // here unless the message takes or stores a skipped key. A block is wiped
  // when its last owner lets go.
  struct Block {
    std::vector<Entry> entries;
    Block() = default;
    Block(const Block&) = default;
    ~Block() { SecureWipe(entries.data(), entries.size() * sizeof(Entry)); }
  };

  const std::vector<Entry>& list() const {
    static const std::vector<Entry> kNone;
    return block_ ? block_->entries : kNone;
  }

  // The entries, made this store's own before any change.
  std::vector<Entry>& own() {
    if (!block_) {
      block_ = std::make_shared<Block>();
    } else if (block_.use_count() > 1) {
      block_ = std::make_shared<Block>(*block_);
    }
    return block_->entries;
  }

  size_t find(const Index& index) const {
    const std::vector<Entry>& v = list();
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i].index == index) return i;
    }
    return v.size();
  }

  // Wipes the last `n` entries, then drops them.
  static void shrinkBy(std::vector<Entry>& v, size_t n) {
    SecureWipe(v.data() + v.size() - n, n * sizeof(Entry));
    v.resize(v.size() - n);
  }

  // Grows the array by hand so that the old buffer is wiped, not just freed.
  static void reserve(std::vector<Entry>& v, size_t want) {
    if (v.capacity() >= want) return;
    std::vector<Entry> bigger;
    bigger.reserve(std::max(want, std::min(2 * v.capacity(), kMaxStored)));
    bigger.assign(v.begin(), v.end());
    SecureWipe(v.data(), v.size() * sizeof(Entry));
    v.swap(bigger);
  }

  std::shared_ptr<Block> block_;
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
    std::vector<typename Store::Entry>& entries = read.own();
    Store::reserve(entries, v.as_object().size());
    std::unordered_map<std::string_view, size_t> seen;
    for (const Member& m : v.as_object()) {
      Result<Index> index = Index::FromText(m.name);
      if (!index) return Fail(detail::InField(m.name, index.error()));
      Secret key;
      if (Status s = ReadOrEmpty(m.value, key, f); !s) return Fail(detail::InField(m.name, s.error()));
      if (key.size() != 32) {
        return Fail(detail::InField(m.name, Error::New("json: want a 32-byte key")));
      }
      auto [at, fresh] = seen.try_emplace(m.name, entries.size());
      if (fresh) entries.emplace_back();
      typename Store::Entry& e = entries[at->second];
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
