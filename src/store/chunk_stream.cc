#include "store/chunk_stream.h"

#include <algorithm>
#include <array>

#include "base/fatal.h"
#include "core/errors.h"

namespace zelvo::store {
namespace {

constexpr uint32_t kNoCounter = 0xFFFFFFFF;  // never used: at most 2^32 - 1 chunks
constexpr size_t kFrameSize = 4;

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
    : sink_(&sink), aead_(key), prefix_(checkedPrefix(prefix)), aad_(ToBytes(associated_data)), framed_(framed) {}

Status StreamWriter::fail(Error e) {
  err_ = e;
  return Fail(std::move(e));
}

void StreamWriter::dropBuffer() {
  buf_.Wipe();
  buffered_ = 0;
}

Status StreamWriter::seal(ByteView plaintext, bool final) {
  if (n_ == kNoCounter) return Fail(core::ErrStream());
  size_t head = framed_ ? kFrameSize : 0;
  size_t sealed = plaintext.size() + crypto::kAeadTagSize;
  if (out_.size() < head + sealed) out_.resize(head + kStreamSealedChunk);
  if (framed_) {
    for (int i = 0; i < 4; ++i) out_[i] = static_cast<uint8_t>(sealed >> (24 - 8 * i));
  }
  aead_.SealInto(streamNonce(prefix_, n_, final), plaintext, aad_, std::span(out_).subspan(head, sealed));
  ++n_;
  return sink_->Write(ByteView(out_).first(head + sealed));
}

Status StreamWriter::Write(ByteView data) {
  if (err_) return Fail(*err_);
  if (done_) return Fail(core::ErrStream());
  if (buffered_ > 0) {
    size_t take = std::min(data.size(), kStreamChunk - buffered_);
    std::copy_n(data.data(), take, buf_.data() + buffered_);
    buffered_ += take;
    data = data.subspan(take);
    if (!data.empty()) {  // the buffer is full and more follows: it is an ordinary chunk
      if (Status st = seal(buf_.view(), false); !st) return fail(st.error());
      buffered_ = 0;
    }
  }
  while (data.size() > kStreamChunk) {
    if (Status st = seal(data.first(kStreamChunk), false); !st) return fail(st.error());
    data = data.subspan(kStreamChunk);
  }
  if (!data.empty()) {
    if (buf_.empty()) buf_ = Secret(kStreamChunk);
    std::copy(data.begin(), data.end(), buf_.data());
    buffered_ = data.size();
  }
  return {};
}

Status StreamWriter::Close() {
  if (err_) return Fail(*err_);
  if (done_) return {};
  done_ = true;
  Status st;
  if (buffered_ == kStreamChunk) {
    st = seal(buf_.view(), false);
    buffered_ = 0;
  }
  if (st) st = seal(ByteView(buf_.data(), buffered_), true);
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

// Reads and opens the next chunk; every failure is err.core.stream.
Status StreamReader::next() {
  if (sealed_.empty()) {
    sealed_.resize(kStreamSealedChunk);
    plain_ = Secret(kStreamChunk);
  }
  size_t len = 0;
  if (framed_) {
    uint8_t frame[kFrameSize];
    Result<size_t> got = ReadFull(*source_, frame);
    if (!got || *got != kFrameSize) return Fail(core::ErrStream());
    len = ReadBigEndian<uint32_t>(frame);
    if (len < crypto::kAeadTagSize || len > kStreamSealedChunk) return Fail(core::ErrStream());
    got = ReadFull(*source_, std::span(sealed_).first(len));
    if (!got || *got != len) return Fail(core::ErrStream());
  } else {
    Result<size_t> got = ReadFull(*source_, sealed_);
    if (!got || *got < crypto::kAeadTagSize) return Fail(core::ErrStream());
    len = *got;
  }
  bool final = len < kStreamSealedChunk;
  if (n_ == kNoCounter) return Fail(core::ErrStream());
  size_t plain_len = len - crypto::kAeadTagSize;
  std::span<uint8_t> out = plain_.span().first(plain_len);
  Status opened = aead_.OpenInto(streamNonce(prefix_, n_, final), ByteView(sealed_).first(len), aad_, out);
  // What is left of the previous chunk past the new one's end goes now.
  if (plain_len_ > plain_len) SecureWipe(plain_.data() + plain_len, plain_len_ - plain_len);
  plain_len_ = opened ? plain_len : 0;
  off_ = 0;
  if (!opened) return Fail(core::ErrStream());
  if (final && !framed_) {
    uint8_t extra;
    Result<size_t> more = source_->Read(std::span(&extra, 1));
    if (!more || *more != 0) {
      SecureWipe(out);
      plain_len_ = 0;
      return Fail(core::ErrStream());
    }
  }
  ++n_;
  end_ = final;
  return {};
}

Result<size_t> StreamReader::Read(std::span<uint8_t> buf) {
  if (err_) return Fail(*err_);
  if (buf.empty()) return 0;
  while (true) {
    if (off_ < plain_len_) {
      size_t n = std::min(buf.size(), plain_len_ - off_);
      std::copy_n(plain_.data() + off_, n, buf.data());
      off_ += n;
      if (end_ && off_ == plain_len_) {  // read out: nothing of it stays
        plain_.Wipe();
        plain_len_ = off_ = 0;
      }
      return n;
    }
    if (end_) return 0;
    if (Status st = next(); !st) {
      err_ = st.error();
      plain_.Wipe();
      plain_len_ = off_ = 0;
      return Fail(st.error());
    }
  }
}

}  // namespace zelvo::store
