// Helpers shared by the stream, record-file and backup tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "crypto/hash.h"
#include "store/byte_stream.h"

namespace zelvo::store {

// `n` bytes of a fixed pseudo-random sequence: distinct chunks, repeatable.
inline Bytes Pattern(size_t n, uint64_t seed = 1) {
  Bytes out(n);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  return out;
}

// Everything `source` gives until its end, read in pieces of `piece` bytes.
inline Result<Bytes> ReadAll(ByteSource& source, size_t piece = 100'000) {
  Bytes out;
  Bytes buf(piece);
  while (true) {
    Result<size_t> n = source.Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + *n);
  }
}

// Expects `r` to have failed with exactly `want` (by identity or key).
template <class T>
void ExpectError(const Result<T>& r, const Error& want, const std::string& what) {
  ASSERT_FALSE(r.has_value()) << what << ": succeeded";
  EXPECT_TRUE(r.error().Is(want)) << what << ": " << r.error().Message();
}

// A sink that keeps only the SHA-256 and the length of what it was given,
// for comparing long outputs without holding them.
class DigestSink : public ByteSink {
 public:
  Status Write(ByteView data) override {
    hasher_.Update(data);
    size_ += data.size();
    return {};
  }
  std::array<uint8_t, 32> Digest() { return hasher_.Finish(); }
  size_t size() const { return size_; }

 private:
  crypto::Sha256Hasher hasher_;
  size_t size_ = 0;
};

// A sink that takes `limit` bytes and then fails every write.
class FailingSink : public ByteSink {
 public:
  explicit FailingSink(size_t limit) : limit_(limit) {}
  Status Write(ByteView data) override {
    if (written_ + data.size() > limit_) return Fail(error_);
    written_ += data.size();
    return {};
  }
  const Error& error() const { return error_; }

 private:
  size_t limit_;
  size_t written_ = 0;
  Error error_ = Error::New("disk full");
};

// A source that hands out at most `max` bytes per Read, as sockets do.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(ByteView bytes, size_t max) : inner_(bytes), max_(max) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    return inner_.Read(buf.first(std::min(buf.size(), max_)));
  }

 private:
  ViewSource inner_;
  size_t max_;
};

}  // namespace zelvo::store
