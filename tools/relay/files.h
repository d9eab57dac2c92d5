// The relay's file store: sealed blobs (photos, voice notes, account packs)
// uploaded once and fetched a given number of times. A download counts only
// when the whole body went out, so a broken download can be tried again; the
// file goes when its last allowed download has completed or its retention
// ends. Bodies live in memory, or with a journal in its file folder.
//
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "relay/journal.h"

namespace zelvo::relay {

inline constexpr int64_t kFileUnit = 262'144;
inline constexpr int64_t kMaxFileSize = 536'870'912;  // link packs; media stay below 16 MiB

struct FileLimits {
  int64_t retention_ms = 30LL * 24 * 3600 * 1000;
  int64_t max_downloads = 1000;  // largest n an upload may ask for
};

// A file body being received. Not safe for concurrent use.
class Upload {
 public:
  virtual ~Upload() = default;
  // Appends a piece; false once the body is longer than any file may be or
  // the piece could not be kept.
  virtual bool Append(const char* data, size_t len) = 0;
  virtual int64_t size() const = 0;
};

// A stored body being sent. Stays readable while it is held, even when the
// file is deleted meanwhile.
class FileBody {
 public:
  virtual ~FileBody() = default;
  virtual int64_t size() const = 0;
  // Reads up to `len` bytes at `offset` into `out`; false on a read error.
  virtual bool Read(int64_t offset, size_t len, std::string& out) const = 0;
};

// A body read from an open descriptor, which it owns and closes.
std::shared_ptr<const FileBody> FileBodyFromDescriptor(int fd, int64_t size);

struct FileInfo {
  int64_t size = 0;
  int64_t remaining = 0;
  int64_t downloads = 0;
};

enum class FileStatus { kOk, kBadSize, kBadCount, kStorage };

class FileStore {
 public:
  // `journal` may be null (memory only); both must outlive this object.
  FileStore(const Clock& clock, Journal* journal, FileLimits limits);
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  void Restore(const JournalContents& contents);

  std::unique_ptr<Upload> BeginUpload();
  // Keeps the received body for `downloads` downloads and gives its new ID
  // (22 characters: 16 random bytes, URL-safe base64 without padding).
  // kBadSize unless the size is a positive multiple of kFileUnit up to
  // kMaxFileSize; kBadCount unless 1 <= downloads <= max_downloads.
  FileStatus Commit(std::unique_ptr<Upload> upload, int64_t downloads, std::string& id);

  // The body of a live file, or null.
  std::shared_ptr<const FileBody> Open(const std::string& id);
  // Counts one completed download; the last one deletes the file.
  void Downloaded(const std::string& id);

  // Deletes files past retention.
  void Sweep();

  std::optional<FileInfo> Info(const std::string& id) const;

 private:
  struct Entry {
    FileInfo info;
    UnixMillis expires;
    std::shared_ptr<const FileBody> body;
  };
  void erase(const std::string& id);  // Requires: mu_ is held.
  JournalFile journalFile(const std::string& id, const Entry& e) const;

  const Clock& clock_;
  Journal* journal_;
  FileLimits limits_;

  mutable std::mutex mu_;
  std::map<std::string, Entry> files_;
};

}  // namespace zelvo::relay
