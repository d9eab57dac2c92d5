// The record file: named records travelling as one byte stream inside a
// backup, an account pack or the transfer channel's account data. Not
// encrypted itself (the stream around it is); a closing SHA-256 of all that
// precedes it guards against damage and truncation.
//
// Layout: records, each a name length L (1 byte, 1 to 80), the name (a
// valid record name, at most once per file), a data length D (32 bits,
// big-endian, at most 64 MiB) and the data; then a 0x00 terminator and the
// 32-byte SHA-256 of every byte before the digest. Nothing follows. A file
// holds at most 2^20 records.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "store/byte_stream.h"
#include "store/side_digest.h"

namespace zelvo::store {

inline constexpr size_t kMaxRecordData = 64 << 20;
inline constexpr size_t kMaxRecords = 1 << 20;

// Writes a record file to `sink`, which must outlive the writer; the caller
// closes the sink itself (for a chunk stream: the stream's Close after this
// Close). Large data is hashed on a task of the writer's own while the sink
// takes it; Put returns only once both are done with it. Not safe for
// concurrent use.
class RecWriter {
 public:
  explicit RecWriter(ByteSink& sink) : sink_(&sink) {}

  // Appends one record. err.core.records, with nothing written, for a name
  // that is not a valid record name, data over 64 MiB, or a record past the
  // 2^20th (which no reader would take); the sink's error when it fails
  // (the file is then incomplete).
  Status Put(std::string_view name, ByteView data);

  // Appends the terminator and the digest. The sink's error when it fails.
  Status Close();

 private:
  Status write(ByteView piece);

  ByteSink* sink_;
  SideDigest digest_;
  size_t count_ = 0;
  Bytes head_;  // one record's length, name and size; kept between records
};

// Called with each record as it is read; an error stops the reading and is
// returned as it stands. The data view is valid only during the call.
using RecordHandler = std::function<Status(std::string_view name, ByteView data)>;

// Reads a record file from `source` to its end, handing each record to
// `handle` as soon as it is read, before the digest at the end is checked:
// the caller keeps what it was given only when this succeeds.
// err.core.records for a file that ends early, a bad or repeated name, data
// over 64 MiB, more than 2^20 records, a digest that differs or any byte
// after it; other read errors and the handler's errors are returned
// unchanged. Holds one record's data at a time and wipes it afterwards.
// Large data is hashed on a task of its own while the next piece is read,
// and while `handle` runs: both only read it.
Status ReadRecords(ByteSource& source, const RecordHandler& handle);

}  // namespace zelvo::store
