// A disk in memory. The host that keeps the records elsewhere (a folder it
// mirrors, or nowhere once the account has stopped) sees every change first
// through the write hook and may refuse it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "store/disk.h"

namespace zelvo::store {

class MemDisk final : public Disk {
 public:
  // Called before every change made through Write (removed false, the new
  // bytes) or Remove (removed true, no bytes), with the disk's lock held: it
  // sees the changes in the order they are applied and must not call back
  // into the same disk. An error refuses the change and is returned.
  using WriteHook = std::function<Status(std::string_view name, ByteView data, bool removed)>;

  MemDisk() = default;
  MemDisk(const MemDisk&) = delete;
  MemDisk& operator=(const MemDisk&) = delete;

  // Puts a copy of the record without calling the hook (filling the disk
  // from what the host already holds).
  void Load(std::string_view name, ByteView data);

  // Replaces the hook; an empty function removes it. Takes effect for the
  // next Write or Remove.
  void OnWrite(WriteHook hook);

  // A copy of every record, "key.wrapped" included; the hook is not called.
  std::map<std::string, Bytes, std::less<>> All() const;

  // The Disk operations. None of them fails except through the hook. Safe
  // for concurrent use: every call holds the disk's lock for its whole run.
  Result<std::vector<std::string>> List(std::string_view prefix) override;
  Result<std::optional<Bytes>> Read(std::string_view name) override;
  // The hook is called even for a name that is not there.
  Status Remove(std::string_view name) override;
  Status Write(std::string_view name, ByteView data) override;
  // Keeps `data`'s buffer as the record and leaves the previous record's
  // buffer in `data` (empty for a new record); a refused write takes
  // nothing.
  Status WriteTaking(std::string_view name, Bytes& data) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Bytes, std::less<>> records_;
  WriteHook on_write_;
};

// An empty disk without hook.
std::shared_ptr<MemDisk> NewMemDisk();

}  // namespace zelvo::store
