// The chunk stream: authenticated encryption of a byte stream of any length,
// written and read incrementally. Backup files and account packs carry it
// unframed; the transfer channel carries it framed, with other data after it.
//
// The plaintext is cut into chunks of exactly 1 MiB, each sealed with
// AES-256-GCM under the stream's key and associated data. The nonce is the
// 7-byte prefix, the chunk counter (32 bits, big-endian) and a last-chunk
// flag byte. The final chunk is always shorter than 1 MiB (empty when the
// stream's length is a whole number of MiB), so a reader knows where the
// stream ends and refuses one that was cut off, reordered or extended.
//
// Unframed: sealed chunks follow one another and nothing follows the final
// one. Framed: each sealed chunk is preceded by its sealed length (32 bits,
// big-endian, 16 to 1,048,592).
//
// A key that is not 32 bytes, or a prefix that is not 7 bytes, is a
// programming error and stops the process. Writer and reader keep their own
// copy of the associated data. Neither is safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "crypto/aead.h"
#include "store/byte_stream.h"

namespace zelvo::store {

// Plaintext of a full chunk. Only the fuzz build (ZELVO_FUZZ) shrinks it, so
// that its short inputs cross chunk boundaries; files it writes are of no
// use to the program.
#if defined(ZELVO_FUZZ_STREAM_CHUNK)
inline constexpr size_t kStreamChunk = ZELVO_FUZZ_STREAM_CHUNK;
static_assert(kStreamChunk >= 1);
#else
inline constexpr size_t kStreamChunk = 1 << 20;
#endif
inline constexpr size_t kStreamSealedChunk = kStreamChunk + crypto::kAeadTagSize;
inline constexpr size_t kStreamPrefixSize = 7;

// Seals what is written into chunks on `sink`, which must outlive the writer.
// A full chunk is sealed only once more data follows it, so the last 1 to
// 1,048,576 bytes written always wait for Close. Whole chunks in the middle
// of a large write are sealed straight from the caller's bytes; the writer
// copies only to complete a chunk already begun or to keep a write's tail.
//
// Errors are sticky: after the first failure every call returns it. The
// buffered plaintext is wiped on Close, Abort and destruction.
class StreamWriter : public ByteSink {
 public:
  StreamWriter(ByteSink& sink, ByteView key, ByteView prefix, ByteView associated_data, bool framed);
  StreamWriter(StreamWriter&&) noexcept = default;
  StreamWriter& operator=(StreamWriter&&) noexcept = default;

  // Takes all of `data` or nothing. Fails with err.core.stream after Close
  // or Abort (or when the chunk counter is used up), with the sink's error
  // when the sink fails.
  Status Write(ByteView data) override;

  // Seals what is buffered and the end of the stream. A second Close after a
  // successful one succeeds and writes nothing; after a failure or Abort it
  // returns that error.
  Status Close();

  // Drops the buffered plaintext without writing an end: what was written so
  // far is a cut-off stream that no reader accepts. Later calls fail with
  // err.core.stream.
  void Abort();

  // Plaintext bytes accepted but not sealed yet (0 to 1,048,576).
  size_t Buffered() const { return buffered_; }

 private:
  std::span<uint8_t> plainArea(size_t plain);
  Status seal(ByteView plaintext, bool final);
  Status sealBuffered(bool final);
  Status fail(Error e);
  void dropBuffer();

  ByteSink* sink_;
  crypto::Aead aead_;
  Bytes prefix_;
  Bytes aad_;
  size_t head_;  // 4 when framed: the frame in front of each sealed chunk
  uint32_t n_ = 0;
  // One sealed chunk behind its frame. Between writes it holds the
  // buffered plaintext, which is sealed there in place. Made at first use
  // and grown as the buffered plaintext needs, up to a whole chunk.
  Secret work_;
  size_t buffered_ = 0;
  std::optional<Error> err_;
  bool done_ = false;
};

// Opens the chunks from `source`, which must outlive the reader, and hands
// out their plaintext. Holds one chunk at a time and wipes each chunk's
// plaintext as soon as it has all been handed out. A Read with room for a
// whole sealed chunk (1 MiB + 16 bytes) has the chunk read and opened in its
// own buffer, saving a copy; the buffer's contents are then unspecified
// beyond the count returned (zeros where a chunk failed).
//
// Every failure (a chunk that does not open, a cut-off stream, a bad frame,
// bytes after an unframed final chunk, a source error) is err.core.stream,
// and it is sticky.
class StreamReader : public ByteSource {
 public:
  StreamReader(ByteSource& source, ByteView key, ByteView prefix, ByteView associated_data, bool framed);
  StreamReader(StreamReader&&) noexcept = default;
  StreamReader& operator=(StreamReader&&) noexcept = default;

  // Up to buf.size() plaintext bytes; 0 once the final chunk has been read
  // out (every time after that).
  Result<size_t> Read(std::span<uint8_t> buf) override;

  // Chunks opened so far.
  uint32_t Chunks() const { return n_; }

 private:
  Result<size_t> next(std::span<uint8_t> area);

  ByteSource* source_;
  crypto::Aead aead_;
  Bytes prefix_;
  Bytes aad_;
  bool framed_;
  uint32_t n_ = 0;
  // The chunk being opened, for reads too small to take one whole; it is
  // opened in place, and then plain_len_ bytes of plaintext from its start
  // are valid, off_ of them handed out. Made at first use.
  Secret chunk_;
  size_t plain_len_ = 0;
  size_t off_ = 0;
  bool end_ = false;
  std::optional<Error> err_;
};

}  // namespace zelvo::store
