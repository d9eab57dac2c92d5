// Byte sinks and byte sources: the one way the store's stream formats (chunk
// streams, record files, backups, the transfer channel) take and give bytes,
// so that a format can sit on a file, a socket, a memory buffer or another
// format. A sink or source is used by one task at a time.
#pragma once

#include <cstddef>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::store {

// Where bytes go. Write takes all of `data` or fails; after a failure the
// sink's state is the sink's own affair (the formats above stop using it).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status Write(ByteView data) = 0;
};

// Where bytes come from. Read fills the start of `buf` with 1 to buf.size()
// bytes and returns their count; 0 means the input has ended (and is only
// returned for a non-empty `buf`). A failure is an error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

// Both directions of one connection.
class ByteStream : public ByteSource, public ByteSink {};

// Reads until `buf` is full or the input ends; returns how many bytes came
// (less than buf.size() only at the end of the input). Read errors are
// returned unchanged.
Result<size_t> ReadFull(ByteSource& source, std::span<uint8_t> buf);

// A sink that appends to a byte buffer it owns. Never fails.
class BytesSink : public ByteSink {
 public:
  Status Write(ByteView data) override;
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
};

// A source over borrowed bytes; the bytes must outlive it. Never fails.
class ViewSource : public ByteSource {
 public:
  explicit ViewSource(ByteView bytes) : rest_(bytes) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;
  // The bytes not read yet.
  ByteView rest() const { return rest_; }

 private:
  ByteView rest_;
};

}  // namespace zelvo::store
