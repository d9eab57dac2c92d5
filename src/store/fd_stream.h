// A ByteStream over a connected socket (or any file descriptor that reads
// and writes), for the transfer channel. The caller owns the descriptor and
// closes it; the stream never does.
#pragma once

#include "store/byte_stream.h"

namespace zelvo::store {

class FdStream : public ByteStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}

  // Blocks until some bytes came; 0 once the peer has shut its side.
  // Interrupted calls are retried; other failures are errors.
  Result<size_t> Read(std::span<uint8_t> buf) override;
  // Blocks until every byte went out. Writing to a closed connection is an
  // error, never a signal that ends the process.
  Status Write(ByteView data) override;

 private:
  int fd_;
};

}  // namespace zelvo::store
