/*
 * Writes and reads the encrypted pack that carries an account copy and the records after it. The
 * writing side starts the stream with NewLinkPackWriter, puts the account first with
 * WriteLinkAccount and pads the finished bytes; the reading side goes the other way, from
 * UnpadLinkPack to ReadLinkPack, which opens the stream through OpenLinkPack.
 */
#include "store/link_pack.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/secret.h"
#include "core/errors.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "store/relay_client.h"

namespace zelvo::store {
namespace {

constexpr std::string_view kPackMagic = "ZLLP";
constexpr uint8_t kPackVersion = '1';

// Four magic bytes, one version byte and the 7-byte prefix make up the 12 header bytes.
Bytes header(ByteView prefix) {
  Bytes h = ToBytes(kPackMagic);
  h.push_back(kPackVersion);
  h.insert(h.end(), prefix.begin(), prefix.end());
  return h;
}

// The engine's records that may follow the account copy.
bool engineRecord(std::string_view name) {
  // The names are matched strictly: "chat-" with nothing after it is refused, and so is "link",
  // which is how a second account copy fails.
  if (name == "lprefs") return true;
  for (std::string_view prefix : {std::string_view("chat-"), std::string_view("media-")}) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) return true;
  }
  return false;
}

// Rounds up to whole units: 262144 bytes stay as they are, 262145 become 524288, and 0 still gives
// one unit.
int64_t paddedSize(int64_t size) { return std::max<int64_t>(1, (size + kFileUnit - 1) / kFileUnit) * kFileUnit; }

}  // namespace

Result<StreamWriter> NewLinkPackWriter(ByteSink& sink, ByteView key) {
  if (key.size() != kLinkPackKeySize) return Fail(core::ErrLink());
  uint8_t prefix[kStreamPrefixSize];
  crypto::Rand(prefix);
  Bytes head = header(prefix);
  if (Status st = sink.Write(head); !st) return Fail(st.error());
  return StreamWriter(sink, key, prefix, head, /*framed=*/false);
}

Status WriteLinkAccount(RecWriter& records, const core::LinkAccount& copy) {
  std::string text = json::Encode(copy);
  // The status is held back until the wipe is done, so the text is cleared after a failed write
  // too.
  Status st = records.Put(core::kLinkRecord, AsBytes(text));
  SecureWipe(text.data(), text.size());
  return st;
}

Result<StreamReader> OpenLinkPack(ByteSource& source, ByteView key) {
  if (key.size() != kLinkPackKeySize) return Fail(core::ErrLink());
  uint8_t head[kLinkPackHeaderSize];
  Result<size_t> got = ReadFull(source, head);
  if (!got || *got != kLinkPackHeaderSize) return Fail(core::ErrLink());
  const ByteView h(head);
  if (AsString(h.first(kPackMagic.size())) != kPackMagic || h[kPackMagic.size()] != kPackVersion) {
    return Fail(core::ErrLink());
  }
  // The prefix starts after the five bytes of magic and version, while the whole header goes in as
  // associated data, just as the writer passed it.
  return StreamReader(source, key, h.subspan(kPackMagic.size() + 1), h, /*framed=*/false);
}

Result<core::LinkAccount> ReadLinkPack(ByteSource& source, ByteView key, const RecordHandler& rest) {
  Result<StreamReader> body = OpenLinkPack(source, key);
  if (!body) return Fail(body.error());
  std::optional<core::LinkAccount> copy;
  Status read = ReadRecords(*body, [&](std::string_view name, ByteView data) -> Status {
    // An empty `copy` marks the first record, so the account is parsed before `rest` sees
    // anything.
    if (!copy) {
      if (name != core::kLinkRecord) return Fail(core::ErrLink());
      Result<core::LinkAccount> c = core::ReadLinkAccount(data);
      if (!c) return Fail(c.error());
      copy = std::move(*c);
      return {};
    }
    if (!engineRecord(name)) return Fail(core::ErrLink());
    return rest(name, data);
  });
  if (!read) return Fail(read.error());
  // Catches a record file that holds no records at all.
  if (!copy) return Fail(core::ErrLink());
  return std::move(*copy);
}

void PadLinkPack(Bytes& pack) { pack.resize(static_cast<size_t>(paddedSize(static_cast<int64_t>(pack.size()))), 0); }

Result<ByteView> UnpadLinkPack(ByteView file, int64_t size, ByteView sha) {
  // The sign is tested first, so the casts and the subtraction after it cannot wrap. For a size of
  // 300000 a file of 524288 bytes fits; one of 786432 is refused, as its 486432 extra bytes exceed
  // a unit.
  if (size <= 0 || sha.size() != 32 || file.size() % kFileUnit != 0 || file.size() < static_cast<uint64_t>(size) ||
      file.size() - static_cast<uint64_t>(size) >= static_cast<uint64_t>(kFileUnit)) {
    return Fail(core::ErrLink());
  }
  ByteView pack = file.first(static_cast<size_t>(size));
  ByteView filler = file.subspan(pack.size());
  // The digest covers just the pack, so the filler needs its own check.
  if (std::any_of(filler.begin(), filler.end(), [](uint8_t b) { return b != 0; })) return Fail(core::ErrLink());
  if (!ConstantTimeEqual(crypto::Sha256(pack), sha)) return Fail(core::ErrLink());
  return pack;
}

}  // namespace zelvo::store
