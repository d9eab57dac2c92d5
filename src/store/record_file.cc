#include "store/record_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/secret.h"
#include "core/errors.h"
#include "core/patterns.h"

namespace zelvo::store {
namespace {

constexpr size_t kDigestSize = 32;
constexpr size_t kReadAhead = 8 << 10;
// Record data is handed to the digest in runs of at least this many bytes
// as it arrives (under a chunk stream, a chunk's plaintext at a time).
constexpr size_t kDigestStep = 1 << 20;

// Reads a record file from its source through a buffer: a file of many
// small records is mostly one-byte lengths, short names and four-byte
// sizes, which would otherwise cost a read from the source each. Data at
// least as large as the buffer goes from the source straight to the caller.
// The buffer lives in the reader, on the reading thread's stack: files are
// often small and read one after another, so it costs no allocation. It
// holds record data, so it is wiped with the reader.
class BufferedReader {
 public:
  explicit BufferedReader(ByteSource& source) : source_(source) {}
  ~BufferedReader() { SecureWipe(buf_); }
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Fills `out` unless the input ends first; returns the count, as
  // ReadFull does. The source's errors are returned unchanged, and only
  // once the bytes buffered before them are used up.
  Result<size_t> Read(std::span<uint8_t> out) {
    size_t got = 0;
    while (got < out.size()) {
      Result<size_t> n = readSome(out.subspan(got));
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      got += *n;
    }
    return got;
  }

  // Fills `out` exactly and adds it to the digest: a short input is a
  // damaged file, other errors are the source's. What arrives is handed to
  // the digest about every kDigestStep bytes, so it is hashed while the rest
  // is read; those bytes may still be hashed after the return, and stay
  // unchanged until WaitDigest.
  Status ReadDigested(std::span<uint8_t> out) {
    size_t got = 0, hashed = 0;
    while (got < out.size()) {
      Result<size_t> n = readSome(out.subspan(got));
      if (!n) return Fail(n.error());
      if (*n == 0) return Fail(core::ErrRecords());
      got += *n;
      if (got - hashed >= kDigestStep) {
        digest_.Update(out.subspan(hashed, got - hashed));
        hashed = got;
      }
    }
    digest_.Update(out.subspan(hashed));
    return {};
  }

  // Returns once every byte handed out is hashed.
  void WaitDigest() { digest_.Wait(); }

  // The digest of every byte ReadDigested has handed out.
  std::array<uint8_t, kDigestSize> Digest() { return digest_.Finish(); }

 private:
  // One read: from the buffer while it holds bytes, else straight from
  // the source into `out` when that is at least as large as the buffer (a
  // chunk stream then opens a whole chunk in place), else through the
  // buffer. 0 at the end of the input.
  Result<size_t> readSome(std::span<uint8_t> out) {
    if (at_ < end_) return take(out);
    if (out.size() >= buf_.size()) return source_.Read(out);
    Result<size_t> n = source_.Read(buf_);
    if (!n) return Fail(n.error());
    at_ = 0;
    end_ = *n;
    return take(out);
  }

  size_t take(std::span<uint8_t> out) {
    size_t n = std::min(out.size(), end_ - at_);
    std::copy_n(buf_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }

  ByteSource& source_;
  std::array<uint8_t, kReadAhead> buf_;
  size_t at_ = 0, end_ = 0;  // the buffered bytes not handed out yet
  SideDigest digest_;
};

// The names read so far. A file may name 2^20 records, so the names sit one
// after another (each behind its length byte) in one string, found through
// an open-addressed table, instead of costing a node and an allocation
// each. A slot holds the name's offset plus one (0: empty) and, above it,
// 32 bits of its hash, so most other names are passed over without being
// compared and growing the table hashes nothing again.
class NameSet {
 public:
  // Adds `name` (1 to 255 bytes); false when it is already there.
  bool Insert(std::string_view name) {
    if ((count_ + 1) * 2 > slot_count_) grow();
    uint64_t hash = std::hash<std::string_view>{}(name) >> 32;
    size_t i = firstSlot(hash);
    for (; slots_[i] != 0; i = nextSlot(i)) {
      if (slots_[i] >> 32 == hash && nameAt(slots_[i]) == name) return false;
    }
    size_t offset = names_.size();
    slots_[i] = hash << 32 | (offset + 1);
    names_.resize(offset + 1 + name.size());
    names_[offset] = static_cast<char>(name.size());
    std::memcpy(names_.data() + offset + 1, name.data(), name.size());
    ++count_;
    return true;
  }

  size_t size() const { return count_; }

 private:
  std::string_view nameAt(uint64_t slot) const {
    size_t offset = static_cast<uint32_t>(slot) - 1;
    return std::string_view(names_.data() + offset + 1, static_cast<uint8_t>(names_[offset]));
  }

  // The table's size is a power of two.
  size_t firstSlot(uint64_t hash) const { return hash & (slot_count_ - 1); }
  size_t nextSlot(size_t i) const { return (i + 1) & (slot_count_ - 1); }

  void grow() {
    std::unique_ptr<uint64_t[]> old = std::move(slots_);
    size_t old_count = slot_count_;
    slot_count_ = std::max<size_t>(64, slot_count_ * 2);
    slots_.reset(new uint64_t[slot_count_]);
    std::memset(slots_.get(), 0, slot_count_ * sizeof(uint64_t));
    for (size_t k = 0; k < old_count; ++k) {
      if (old[k] == 0) continue;
      size_t i = firstSlot(old[k] >> 32);
      while (slots_[i] != 0) i = nextSlot(i);
      slots_[i] = old[k];
    }
  }

  std::string names_;
  std::unique_ptr<uint64_t[]> slots_;
  size_t slot_count_ = 0;
  size_t count_ = 0;
};

}  // namespace

Status RecWriter::write(ByteView piece) {
  digest_.Update(piece);
  Status written = sink_->Write(piece);
  digest_.Wait();  // the caller may wipe the piece once this returns
  return written;
}

Status RecWriter::Put(std::string_view name, ByteView data) {
  if (!core::RecordNameOK(name) || data.size() > kMaxRecordData || count_ == kMaxRecords) {
    return Fail(core::ErrRecords());
  }
  ++count_;
  head_.clear();
  head_.push_back(static_cast<uint8_t>(name.size()));
  head_.insert(head_.end(), name.begin(), name.end());
  AppendBigEndian(head_, static_cast<uint32_t>(data.size()));
  if (Status st = write(head_); !st) return st;
  return write(data);
}

Status RecWriter::Close() {
  const uint8_t terminator = 0;
  if (Status st = write(ByteView(&terminator, 1)); !st) return st;
  std::array<uint8_t, kDigestSize> sum = digest_.Finish();
  return sink_->Write(sum);
}

namespace {
// Record data is read in steps of at most this many bytes. A step holds
// several whole chunks of a chunk stream (1 MiB + 16 bytes sealed), so a
// stream reader below opens most chunks of a large record straight into
// the record's buffer instead of through its own and a copy.
constexpr size_t kReadStep = 4 << 20;
}  // namespace

Status ReadRecords(ByteSource& source, const RecordHandler& handle) {
  Secret data;  // grows to the largest record read, and is wiped with it
  // After `data`, so that it goes first: its digest may still be reading
  // `data` when an error ends the reading, and waits for that.
  BufferedReader in(source);
  NameSet seen;
  while (true) {
    uint8_t len = 0;
    if (Status st = in.ReadDigested(std::span(&len, 1)); !st) return st;
    if (len == 0) break;
    uint8_t name_buf[255 + 4];
    if (Status st = in.ReadDigested(std::span(name_buf, len + 4u)); !st) return st;
    std::string_view name(reinterpret_cast<const char*>(name_buf), len);
    uint32_t size = ReadBigEndian<uint32_t>(ByteView(name_buf + len, 4));
    if (!core::RecordNameOK(name) || size > kMaxRecordData || seen.size() == kMaxRecords || !seen.Insert(name)) {
      return Fail(core::ErrRecords());
    }
    // The buffer grows with the bytes that actually arrive, not with the
    // declared size: a short file costs no 64 MiB buffer.
    for (size_t have = 0; have < size;) {
      const size_t step = std::min<size_t>(size - have, kReadStep);
      if (data.size() < have + step) {
        in.WaitDigest();  // the old buffer may still be being hashed
        Secret bigger(std::min<size_t>(size, std::max(have + step, 2 * data.size())));
        std::copy_n(data.data(), have, bigger.data());
        data = std::move(bigger);  // the old buffer wipes itself
      }
      if (Status st = in.ReadDigested(data.span().subspan(have, step)); !st) return st;
      have += step;
    }
    std::span<uint8_t> record = data.span().first(size);
    Status handled = handle(name, record);
    in.WaitDigest();
    SecureWipe(record);
    if (!handled) return handled;
  }
  std::array<uint8_t, kDigestSize> want = in.Digest();
  uint8_t got[kDigestSize];
  Result<size_t> n = in.Read(got);
  if (!n) return Fail(n.error());
  if (*n != kDigestSize || !ConstantTimeEqual(got, want)) return Fail(core::ErrRecords());
  uint8_t extra;
  Result<size_t> more = in.Read(std::span(&extra, 1));
  if (!more) return Fail(more.error());
  if (*more != 0) return Fail(core::ErrRecords());
  return {};
}

}  // namespace zelvo::store
