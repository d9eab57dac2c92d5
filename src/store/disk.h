// Where the store's records live: named byte records kept by the host, a
// folder of files (file_disk.h) or a map in memory (mem_disk.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::store {

// The disk name of the wrapped master key. Its dot keeps it outside the
// record-name rule, so no store operation can reach it.
inline constexpr std::string_view kWrappedKeyName = "key.wrapped";

// A disk must accept calls from several threads at once.
class Disk {
 public:
  virtual ~Disk() = default;

  // The names of all records that begin with `prefix`, in ascending byte
  // order, never "key.wrapped". A disk that cannot say which records it holds
  // returns the error rather than an empty list.
  virtual Result<std::vector<std::string>> List(std::string_view prefix) = 0;

  // The record's bytes (the caller's own copy), or no value when there is no
  // such record.
  virtual Result<std::optional<Bytes>> Read(std::string_view name) = 0;

  // Removes the record; removing a missing record is no error.
  virtual Status Remove(std::string_view name) = 0;

  // Replaces the record whole. A failed write leaves the previous record
  // whole.
  virtual Status Write(std::string_view name, ByteView data) = 0;

  // As Write, for a caller that gives up `data`'s buffer: a disk that keeps
  // records in memory may keep the buffer as the record instead of copying
  // it, and leave in `data` a buffer it no longer needs (of any size and
  // content) for the caller to fill again. Any other disk writes as Write
  // does and leaves `data` as it was.
  virtual Status WriteTaking(std::string_view name, Bytes& data) { return Write(name, data); }
};

}  // namespace zelvo::store
