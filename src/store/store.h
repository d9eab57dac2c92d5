// The encrypted record store of one open account: named records on a Disk,
// each sealed on its own with AES-256-GCM under one 32-byte master key, which
// a Vault keeps wrapped on the disk under "key.wrapped".
//
// A record on the disk is a fresh 12-byte nonce followed by the sealed value
// and its tag (28 bytes more than the value), with the record name as
// associated data, so a record copied under another name no longer opens.
//
// Writes and deletes can be refused for good: after Close, or once the store
// is frozen (by Freeze, or by a failed disk write while strict mode is on).
// Every refused or failed write or delete adds one to a counter that only
// grows. A caller that must know whether a group of writes all reached the
// disk reads Fails before the group, switches strict mode on for it and off
// after it, and compares Fails again. Reads are never refused.
//
// Safe for concurrent use. Writes run alongside one another; the store does
// not order two writes of one record made at the same time (the file disk
// serialises them, so one of the two wins whole).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/secret.h"
#include "store/disk.h"
#include "store/vault.h"

namespace zelvo::store {

class Store;

// What Get came to: a Result<bool> (true: the record was read and decoded;
// false: there is no such record; an error otherwise) that also says
// whether the record is there. A record that is there but does not decode
// is found, with its decoding error; a read error or a record that does not
// open is not found. Callers that need no such difference take it as the
// Result<bool> it is.
class Got : public Result<bool> {
 public:
  Got(Result<bool> result, bool found) : Result<bool>(std::move(result)), found_(found) {}
  bool Found() const { return found_; }

 private:
  bool found_;
};

// Opens the store of `disk`. An existing "key.wrapped" is unwrapped with
// `vault` (a vault error, or a key that is not 32 bytes, is err.core.vault);
// on first use a new master key is drawn, wrapped (a vault error is
// err.core.vault) and written under "key.wrapped" (a write error is returned
// and no store is made). A read error of "key.wrapped" is returned unchanged.
// The vault is not kept.
Result<std::shared_ptr<Store>> OpenStoreOn(std::shared_ptr<Disk> disk, Vault& vault);

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Wipes the master key: reads keep working after Close until the store
  // goes away.
  ~Store();

  // Seals `data` and writes it as the record `name`. Errors: ErrBadFileName
  // for a name that breaks the rule (checked first, not counted);
  // err.core.storeClosed after Close, else err.core.storeFrozen while frozen
  // (both counted); the disk's own error (counted; freezes the store in
  // strict mode).
  Status PutRaw(std::string_view name, ByteView data);

  // Writes the record whose value is `pieces` joined in order, as PutRaw
  // would, sealing the pieces in one pass without joining them. The record
  // is sealed into `sealed`, a buffer the caller keeps between writes of
  // the record, and the disk may keep that buffer and leave another in its
  // place (Disk::WriteTaking): a record of megabytes written again and
  // again costs neither a joined copy nor fresh pages. `sealed` only ever
  // holds sealed bytes, never plaintext; a buffer far larger than the
  // record is given back before the write, so what the caller keeps stays
  // near the size of the record. Errors as PutRaw.
  Status PutPieces(std::string_view name, std::span<const ByteView> pieces, Bytes& sealed);

  // The record's value, or no value when there is no such record. Errors:
  // ErrBadFileName; the disk's read error; err.core.decrypt for a record that
  // is shorter than its nonce or does not open under this name. Never
  // refused, not even after Close.
  Result<std::optional<Bytes>> GetRaw(std::string_view name) const;

  // Writes the JSON encoding of `value` (base/json.h) as PutRaw does, then
  // wipes the encoded text.
  template <class T>
  Status Put(std::string_view name, const T& value);

  // Reads the record and decodes its JSON. True when the record was there and
  // decoded; false, target untouched, when there is no such record. Errors as
  // GetRaw (not found), plus the decoding error of a record that opened but
  // does not decode (found). The target is replaced only when the whole
  // record decoded; the decrypted text is wiped.
  template <class T>
  Got Get(std::string_view name, T& target) const;

  // Removes the record; refused and counted as PutRaw. A missing record is no
  // error.
  Status Delete(std::string_view name);

  // The names of the records that begin with `prefix`, in ascending byte
  // order, without "probe" and "key.wrapped". A disk that cannot list gives
  // its error, never a short list.
  Result<std::vector<std::string>> List(std::string_view prefix) const;

  // Whether the disk takes a write of `n` bytes: writes n random bytes under
  // "probe" straight to the disk (not sealed, not checked, not counted, even
  // after Close) and removes them again. The write's error when it failed
  // (the removal is still tried), else the removal's.
  Status Probe(size_t n);

  // Refuses every later write and delete, for the rest of the store's life.
  void Freeze();
  bool Frozen() const;
  // Strict mode: while on, a failed disk write or delete freezes the store.
  // Switching it off does not unfreeze.
  void FreezeOnFail(bool on);
  bool Strict() const;
  // Writes and deletes refused or failed since the store was opened.
  uint64_t Fails() const;

  // Refuses every later write and delete and returns once every write or
  // delete that started before it has finished. Harmless when repeated. Does
  // not touch the disk or wipe the key.
  void Close();

 private:
  friend Result<std::shared_ptr<Store>> OpenStoreOn(std::shared_ptr<Disk> disk, Vault& vault);
  Store(std::shared_ptr<Disk> disk, Secret key);

  // Runs one change of the disk under the writers' side of the lock, after
  // the writability test, counting and freezing as the class comment says.
  template <class Change>
  Status change(std::string_view name, Change&& apply);
  Status refused();

  const std::shared_ptr<Disk> disk_;
  const Secret key_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<bool> strict_{false};
  std::atomic<uint64_t> fails_{0};
  // Writers hold the shared side; Close takes the exclusive side once.
  std::shared_mutex writers_;
};

template <class T>
Status Store::Put(std::string_view name, const T& value) {
  std::string text = json::Encode(value);
  Status s = PutRaw(name, AsBytes(text));
  SecureWipe(text.data(), text.size());
  return s;
}

template <class T>
Got Store::Get(std::string_view name, T& target) const {
  Result<std::optional<Bytes>> raw = GetRaw(name);
  if (!raw) return {Fail(raw.error()), false};
  if (!raw->has_value()) return {false, false};
  Bytes& plain = **raw;
  Result<T> decoded = json::Decode<T>(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  SecureWipe(plain);
  if (!decoded) return {Fail(decoded.error()), true};
  target = std::move(*decoded);
  return {true, true};
}

}  // namespace zelvo::store
