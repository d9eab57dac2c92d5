/*
 * Writes ratchet messages as bytes and reads them back, with HasChunk deciding for both directions
 * whether an index and chunk follow the type. The chunk's length is not written, so parseMsg needs
 * the width from its caller. encode checks nothing: it writes epoch 0, which parseMsg then
 * refuses.
 */
#include "core/spqr/message.h"

#include "core/spqr/errors.h"

namespace zelvo::core::spqr {
namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kMaxVarint = 10;

}  // namespace

bool HasChunk(MsgType t) { return t != MsgType::kNone && t != MsgType::kCt1Ack; }

void AppendVarint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    // The cast keeps the low 8 bits, with the top one forced on: 300 becomes AC 02.
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

std::optional<Varint> ReadVarint(ByteView b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size() && i < kMaxVarint; ++i) {
    uint8_t byte = b[i];
    uint64_t bits = byte & 0x7F;
    // The tenth byte holds bit 63 only.
    if (i == kMaxVarint - 1 && bits > 1) return std::nullopt;
    // i is at most 9, so the shift never exceeds 63.
    v |= bits << (7 * i);
    if ((byte & 0x80) == 0) {
      // A last byte of zero after others means a shorter form existed.
      if (i > 0 && byte == 0) return std::nullopt;
      return Varint{v, i + 1};
    }
  }
  return std::nullopt;
}

Bytes encode(const Message& m) {
  Bytes out;
  // 16 is the longest prefix: 1 + 10 + 1 + 1 + 3 bytes.
  out.reserve(16 + m.chunk.size());
  out.push_back(kVersion);
  AppendVarint(out, m.epoch);
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(m.type));
  if (HasChunk(m.type)) {
    AppendVarint(out, m.index);
    out.insert(out.end(), m.chunk.begin(), m.chunk.end());
  }
  return out;
}

Result<Message> parseMsg(ByteView b, int w) {
  if (b.size() < 4 || b[0] != kVersion) return Fail(ErrCorruptMessage());
  std::optional<Varint> epoch = ReadVarint(b.subspan(1));
  if (!epoch || epoch->value == 0) return Fail(ErrCorruptMessage());
  ByteView rest = b.subspan(1 + epoch->length);
  // Bounding the type here means the later cast to MsgType always gives a named value.
  if (rest.size() < 2 || rest[0] != 0 || rest[1] > static_cast<uint8_t>(MsgType::kCt2)) {
    return Fail(ErrCorruptMessage());
  }
  Message m;
  m.epoch = epoch->value;
  m.type = static_cast<MsgType>(rest[1]);
  rest = rest.subspan(2);
  if (!HasChunk(m.type)) {
    if (!rest.empty()) return Fail(ErrCorruptMessage());
    return m;
  }
  std::optional<Varint> index = ReadVarint(rest);
  if (!index || index->value > 0xFFFF) return Fail(ErrCorruptMessage());
  rest = rest.subspan(index->length);
  if (w < 0 || rest.size() != static_cast<size_t>(w)) return Fail(ErrCorruptMessage());
  m.index = static_cast<uint16_t>(index->value);
  m.chunk = ToBytes(rest);
  return m;
}

}  // namespace zelvo::core::spqr
