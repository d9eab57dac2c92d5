/*
 * Lets callers fill a whole buffer from a source that may return less per call, and implements the
 * in-memory sink and source.
 */
#include "store/byte_stream.h"

#include <algorithm>

namespace zelvo::store {

Result<size_t> ReadFull(ByteSource& source, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    Result<size_t> n = source.Read(buf.subspan(got));
    if (!n) return Fail(n.error());
    // Zero means the input ended, so the caller gets a short count, not an error.
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Status BytesSink::Write(ByteView data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return {};
}

Result<size_t> ViewSource::Read(std::span<uint8_t> buf) {
  size_t n = std::min(buf.size(), rest_.size());
  std::copy_n(rest_.data(), n, buf.data());
  rest_ = rest_.subspan(n);
  return n;
}

}  // namespace zelvo::store
