// Where the wrapped lock record is kept: one file in the data root on the
// desktop (FileBox), or a holder in memory for a session built without one
// (MemBox, one per memory disk).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/atomic_file.h"
#include "base/bytes.h"
#include "base/error.h"
#include "store/disk.h"

namespace zelvo::webhost {

class LockBox {
 public:
  virtual ~LockBox() = default;
  // The bytes held, or none when nothing was ever put.
  virtual Result<std::optional<Bytes>> Get() = 0;
  // Replaces the bytes whole.
  virtual Status Put(ByteView data) = 0;
};

// The largest lock file read; a larger one is no record of ours.
inline constexpr size_t kMaxLockFile = 1 << 20;

// The lock box in one file, `path` ("lock.bin" in the data root), written
// atomically through "<path>.tmp". Get reads at most kMaxLockFile bytes: a
// larger file is ErrBadRec and stays as it is. Safe for concurrent use as
// far as whole-file writes are (the session writes it under its record
// mutex).
class FileBox final : public LockBox {
 public:
  // ErrBoxPath when the file name does not end in ".bin" or is only that.
  static Result<std::shared_ptr<FileBox>> Make(std::filesystem::path path, AtomicWriteOptions options = {});

  const std::filesystem::path& path() const { return path_; }
  Result<std::optional<Bytes>> Get() override;
  Status Put(ByteView data) override;

 private:
  FileBox(std::filesystem::path path, AtomicWriteOptions options)
      : path_(std::move(path)), options_(std::move(options)) {}
  std::filesystem::path path_;
  AtomicWriteOptions options_;
};

// A lock box in memory. Safe for concurrent use.
class MemBox final : public LockBox {
 public:
  Result<std::optional<Bytes>> Get() override;
  Status Put(ByteView data) override;
  // Drops the bytes (the memory disk was wiped).
  void clear();

 private:
  std::mutex mu_;
  std::optional<Bytes> data_;
};

// The one MemBox of this disk, made on first use; it lives as long as the
// disk does. Safe for concurrent use.
std::shared_ptr<MemBox> memBoxFor(const std::shared_ptr<store::Disk>& disk);

}  // namespace zelvo::webhost
