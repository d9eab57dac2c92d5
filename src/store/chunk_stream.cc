#include "store/chunk_stream.h"

#include <algorithm>
#include <array>

#include "base/fatal.h"
#include "core/errors.h"

namespace zelvo::store {
namespace {

constexpr uint32_t kNoCounter = 0xFFFFFFFF;  // never used: at most 2^32 - 1 chunks
constexpr size_t kFrameSize = 4;
constexpr size_t kMinWork = 4096;  // the smallest work buffer, frame and tag included

using Nonce = std::array<uint8_t, crypto::kAeadNonceSize>;

Nonce streamNonce(ByteView prefix, uint32_t n, bool final) {
  Nonce nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  for (int i = 0; i < 4; ++i) nonce[7 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  nonce[11] = final ? 1 : 0;
  return nonce;
}

Bytes checkedPrefix(ByteView prefix) {
  if (prefix.size() != kStreamPrefixSize) Fatal("поток: префикс nonce должен быть 7 байт");
  return ToBytes(prefix);
}

}  // namespace

StreamWriter::StreamWriter(ByteSink& sink, ByteView key, ByteView prefix, ByteView associated_data, bool framed)
    : sink_(&sink),
      aead_(key),
      prefix_(checkedPrefix(prefix)),
      aad_(ToBytes(associated_data)),
      head_(framed ? kFrameSize : 0) {}

Status StreamWriter::fail(Error e) {
  err_ = e;
  return Fail(std::move(e));
}

void StreamWriter::dropBuffer() {
  work_.Wipe();
  buffered_ = 0;
}

// Room for `plain` bytes of plaintext behind the frame, with the tag after
// them; the buffered bytes stay where they are. The buffer grows by doubling
// up to one whole sealed chunk, so a short stream does not hold (and zero,
// and wipe) a whole MiB.
std::span<uint8_t> StreamWriter::plainArea(size_t plain) {
  size_t need = kFrameSize + plain + crypto::kAeadTagSize;
  if (work_.size() < need) {
    constexpr size_t kFull = kFrameSize + kStreamSealedChunk;
    Secret grown(std::min(kFull, std::max({need, 2 * work_.size(), kMinWork})));
    std::copy_n(work_.begin(), std::min(work_.size(), head_ + buffered_), grown.begin());
    work_ = std::move(grown);  // wipes the old buffer
  }
  return work_.span().subspan(head_, plain);
}

// Seals `plaintext` (the caller's bytes, or the buffered ones in place) into
// the work buffer behind its frame and hands the chunk to the sink. Buffered
// bytes already have their room, so the buffer does not move under them.
Status StreamWriter::seal(ByteView plaintext, bool final) {
  if (n_ == kNoCounter) return Fail(core::ErrStream());
  plainArea(plaintext.size());
  size_t sealed = plaintext.size() + crypto::kAeadTagSize;
  for (size_t i = 0; i < head_; ++i) work_[i] = static_cast<uint8_t>(sealed >> (24 - 8 * i));
  aead_.SealInto(streamNonce(prefix_, n_, final), plaintext, aad_, work_.span().subspan(head_, sealed));
  ++n_;
  return sink_->Write(ByteView(work_).first(head_ + sealed));
}

Status StreamWriter::sealBuffered(bool final) {
  std::span<uint8_t> plain = plainArea(buffered_);
  buffered_ = 0;
  return seal(plain, final);
}

Status StreamWriter::Write(ByteView data) {
  if (err_) return Fail(*err_);
  if (done_) return Fail(core::ErrStream());
  if (buffered_ > 0) {
    size_t take = std::min(data.size(), kStreamChunk - buffered_);
    std::copy_n(data.data(), take, plainArea(buffered_ + take).data() + buffered_);
    buffered_ += take;
    data = data.subspan(take);
    if (!data.empty()) {  // the buffer is full and more follows: it is an ordinary chunk
      if (Status st = sealBuffered(false); !st) return fail(st.error());
    }
  }
  while (data.size() > kStreamChunk) {
    if (Status st = seal(data.first(kStreamChunk), false); !st) return fail(st.error());
    data = data.subspan(kStreamChunk);
  }
  if (!data.empty()) {
    std::copy(data.begin(), data.end(), plainArea(data.size()).data());
    buffered_ = data.size();
  }
  return {};
}

Status StreamWriter::Close() {
  if (err_) return Fail(*err_);
  if (done_) return {};
  done_ = true;
  Status st;
  if (buffered_ == kStreamChunk) st = sealBuffered(false);
  if (st) st = sealBuffered(true);
  dropBuffer();
  if (!st) return fail(st.error());
  return {};
}

void StreamWriter::Abort() {
  dropBuffer();
  done_ = true;
  if (!err_) err_ = core::ErrStream();
}

StreamReader::StreamReader(ByteSource& source, ByteView key, ByteView prefix, ByteView associated_data,
                           bool framed)
    : source_(&source), aead_(key), prefix_(checkedPrefix(prefix)), aad_(ToBytes(associated_data)), framed_(framed) {}

// Reads the next chunk into `area` (1 MiB + 16 bytes: the caller's buffer
// or the reader's own) and opens it there in place. Returns the plaintext
// length; the plaintext starts the area. Every failure is err.core.stream.
Result<size_t> StreamReader::next(std::span<uint8_t> area) {
  size_t len = 0;
  if (framed_) {
    uint8_t frame[kFrameSize];
    Result<size_t> got = ReadFull(*source_, frame);
    if (!got || *got != kFrameSize) return Fail(core::ErrStream());
    len = ReadBigEndian<uint32_t>(frame);
    if (len < crypto::kAeadTagSize || len > kStreamSealedChunk) return Fail(core::ErrStream());
    got = ReadFull(*source_, area.first(len));
    if (!got || *got != len) return Fail(core::ErrStream());
  } else {
    Result<size_t> got = ReadFull(*source_, area);
    if (!got || *got < crypto::kAeadTagSize) return Fail(core::ErrStream());
    len = *got;
  }
  bool final = len < kStreamSealedChunk;
  if (n_ == kNoCounter) return Fail(core::ErrStream());
  size_t plain_len = len - crypto::kAeadTagSize;
  std::span<uint8_t> plain = area.first(plain_len);
  if (!aead_.OpenInto(streamNonce(prefix_, n_, final), area.first(len), aad_, plain)) {
    return Fail(core::ErrStream());
  }
  if (final && !framed_) {
    uint8_t extra;
    Result<size_t> more = source_->Read(std::span(&extra, 1));
    if (!more || *more != 0) {
      SecureWipe(plain);
      return Fail(core::ErrStream());
    }
  }
  ++n_;
  end_ = final;
  return plain_len;
}

Result<size_t> StreamReader::Read(std::span<uint8_t> buf) {
  if (err_) return Fail(*err_);
  if (buf.empty()) return 0;
  while (true) {
    if (off_ < plain_len_) {
      size_t n = std::min(buf.size(), plain_len_ - off_);
      std::copy_n(chunk_.data() + off_, n, buf.data());
      off_ += n;
      if (off_ == plain_len_) {  // handed out: no copy of it stays
        SecureWipe(chunk_.data(), plain_len_);
        plain_len_ = off_ = 0;
      }
      return n;
    }
    if (end_) return 0;
    // A caller with room for a whole sealed chunk has it read and opened in
    // its own buffer, saving a copy.
    bool direct = buf.size() >= kStreamSealedChunk;
    if (!direct && chunk_.empty()) chunk_ = Secret(kStreamSealedChunk);
    Result<size_t> n = next(direct ? buf.first(kStreamSealedChunk) : chunk_.span());
    if (!n) {
      err_ = n.error();
      return Fail(n.error());
    }
    if (direct) {
      if (*n > 0) return *n;
    } else {
      plain_len_ = *n;
    }
  }
}

}  // namespace zelvo::store
