#include "store/record_file.h"

#include <string>
#include <unordered_set>

#include "base/secret.h"
#include "core/errors.h"
#include "core/patterns.h"

namespace zelvo::store {
namespace {

constexpr size_t kDigestSize = 32;

// Reads exactly buf.size() bytes into the digest: a short input is a
// damaged file, other errors are the source's.
Status readDigested(ByteSource& source, crypto::Sha256Hasher& digest, std::span<uint8_t> buf) {
  Result<size_t> got = ReadFull(source, buf);
  if (!got) return Fail(got.error());
  if (*got != buf.size()) return Fail(core::ErrRecords());
  digest.Update(buf);
  return {};
}

}  // namespace

Status RecWriter::write(ByteView piece) {
  digest_.Update(piece);
  return sink_->Write(piece);
}

Status RecWriter::Put(std::string_view name, ByteView data) {
  if (!core::RecordNameOK(name) || data.size() > kMaxRecordData || count_ == kMaxRecords) {
    return Fail(core::ErrRecords());
  }
  ++count_;
  Bytes head;
  head.reserve(1 + name.size() + 4);
  head.push_back(static_cast<uint8_t>(name.size()));
  head.insert(head.end(), name.begin(), name.end());
  AppendBigEndian(head, static_cast<uint32_t>(data.size()));
  if (Status st = write(head); !st) return st;
  return write(data);
}

Status RecWriter::Close() {
  const uint8_t terminator = 0;
  if (Status st = write(ByteView(&terminator, 1)); !st) return st;
  std::array<uint8_t, kDigestSize> sum = digest_.Finish();
  return sink_->Write(sum);
}

Status ReadRecords(ByteSource& source, const RecordHandler& handle) {
  crypto::Sha256Hasher digest;
  std::unordered_set<std::string> seen;
  Secret data;  // grows to the largest record read, and is wiped with it
  while (true) {
    uint8_t len = 0;
    if (Status st = readDigested(source, digest, std::span(&len, 1)); !st) return st;
    if (len == 0) break;
    uint8_t name_buf[255 + 4];
    if (Status st = readDigested(source, digest, std::span(name_buf, len + 4u)); !st) return st;
    std::string name(reinterpret_cast<const char*>(name_buf), len);
    uint32_t size = ReadBigEndian<uint32_t>(ByteView(name_buf + len, 4));
    if (!core::RecordNameOK(name) || seen.contains(name) || size > kMaxRecordData || seen.size() == kMaxRecords) {
      return Fail(core::ErrRecords());
    }
    seen.insert(name);
    if (data.size() < size) data = Secret(size);
    std::span<uint8_t> record = data.span().first(size);
    if (Status st = readDigested(source, digest, record); !st) return st;
    Status handled = handle(name, record);
    SecureWipe(record);
    if (!handled) return handled;
  }
  std::array<uint8_t, kDigestSize> want = digest.Finish();
  uint8_t got[kDigestSize];
  Result<size_t> n = ReadFull(source, got);
  if (!n) return Fail(n.error());
  if (*n != kDigestSize || !ConstantTimeEqual(got, want)) return Fail(core::ErrRecords());
  uint8_t extra;
  Result<size_t> more = source.Read(std::span(&extra, 1));
  if (!more) return Fail(more.error());
  if (*more != 0) return Fail(core::ErrRecords());
  return {};
}

}  // namespace zelvo::store
