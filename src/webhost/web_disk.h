// The disk the desktop's store runs on: a memory disk whose every write and
// removal is first mirrored into a record folder (file_idb.h) under hidden
// names (sealed_rec.h). The folder shows neither which records exist nor how
// many there are.
//
// A web disk starts closed: until Names gives it the names key only
// "key.wrapped" and "duress-flag" can be written or removed, and only they are
// readable; any other write or removal is ErrNamesClosed and the memory disk
// stays as it was. Records read from the folder that do not open under the
// names key (sealed under another key) stay in the folder untouched and are
// carried along by every later rewrite of it.
//
// Safe for concurrent use. Writes and removals reach the folder one at a
// time, under the memory disk's lock, and are applied to the memory only
// when the folder took them; Rekey holds every write back while it rewrites
// the folder.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/secret.h"
#include "store/disk.h"
#include "store/mem_disk.h"
#include "webhost/file_idb.h"

namespace zelvo::webhost {

class WebDisk final : public store::Disk {
 public:
  // Hears the result of every write and removal that reached the folder
  // hook (the save watcher). Called with the memory disk's lock held; must
  // not call back into the disk.
  using WriteDone = std::function<void(const Status& result)>;

  WebDisk(std::shared_ptr<IdbAPI> db, WriteDone done);
  ~WebDisk() override;
  WebDisk(const WebDisk&) = delete;
  WebDisk& operator=(const WebDisk&) = delete;

  // Takes the names key, once: records that open under it join the memory
  // disk, records still under their store names (an earlier version) join it
  // too and the whole folder is then rewritten under hidden names. Later
  // calls change nothing. A folder error is returned and the key is not
  // taken.
  Status Names(const Secret& names_key);

  // Lets go of the names key (the session locked): writes and removals then
  // fail with ErrNamesClosed, reads still answer from memory, and a later
  // Names takes the key again.
  void Forget();

  // Rewrites the whole folder under a new names key, with `wrapped` (when
  // given) as the new "key.wrapped"; records held under another key are
  // carried along. ErrNamesClosed before Names. On error nothing changes.
  Status Rekey(const Secret& names_key, std::optional<Bytes> wrapped);

  // Replaces the folder with `records` sealed under the current names key;
  // the memory disk is not touched (the host detaches the disk first and
  // reads everything again at its next open). ErrNamesClosed before Names.
  Status ReplaceAll(const Records& records);

  // The memory disk's operations (see store/mem_disk.h): a copy of every
  // record, a record put without reaching the folder, and the hook a host
  // replaces to detach the disk from the folder.
  Records All() const;
  void Load(std::string_view name, ByteView data);
  void OnWrite(store::MemDisk::WriteHook hook);

  // How many records of the folder are held because they did not open.
  size_t Held() const;

  // store::Disk. Reads and listing are the memory disk's; a write or removal
  // fails with the folder's error (or ErrNamesClosed, or ErrRecName for a
  // name the folder would not take) and leaves the memory as it was.
  Result<std::vector<std::string>> List(std::string_view prefix) override;
  Result<std::optional<Bytes>> Read(std::string_view name) override;
  Status Remove(std::string_view name) override;
  Status Write(std::string_view name, ByteView data) override;
  Status WriteTaking(std::string_view name, Bytes& data) override;

 private:
  Status mirror(std::string_view name, ByteView data, bool removed);
  Result<Records> sealAll(const Secret& key, const Records& records) const;
  Secret namesKey() const;

  friend Result<std::shared_ptr<WebDisk>> LoadWebDisk(std::shared_ptr<IdbAPI> db, WriteDone done);

  const std::shared_ptr<IdbAPI> db_;
  const WriteDone done_;
  const std::shared_ptr<store::MemDisk> mem_;
  std::shared_mutex rw_;  // writes and removals shared, Rekey and Names alone
  mutable std::mutex mu_;  // guards nk_ and held_
  Secret nk_;
  Records held_;  // folder name -> sealed record
};

// Reads every record of `db` (its error returned): the two plain records go
// into the memory disk at once, every other one is held until Names. The
// write hook mirrors into `db` and reports to `done` (may be empty).
Result<std::shared_ptr<WebDisk>> LoadWebDisk(std::shared_ptr<IdbAPI> db, WebDisk::WriteDone done);

}  // namespace zelvo::webhost
