// The wire form of one post-quantum message: the small part that rides in
// the header of each ratchet message and carries one erasure-code chunk, or
// only an acknowledgement.
//
//   version  1 byte        always 1
//   epoch    1-10 bytes    the sender's epoch, unsigned LEB128
//   zero     1 byte        always 0
//   type     1 byte        0 to 6 (MsgType)
//   index    1-3 bytes     types 1, 2, 3, 5, 6: the chunk index, LEB128
//   chunk    W bytes       types 1, 2, 3, 5, 6: one chunk
//
// LEB128 here is 7 bits per byte, low bits first, the high bit set on every
// byte but the last, and always the fewest bytes. Pure functions, safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::core::spqr {

using Epoch = uint64_t;

// What a message carries, named after the object its chunk belongs to.
enum class MsgType : uint8_t {
  kNone = 0,       // nothing
  kHdr = 1,        // a chunk of header ‖ header MAC
  kEk = 2,         // a chunk of the key vector
  kEkCt1Ack = 3,   // a chunk of the key vector, and ct1 has arrived
  kCt1Ack = 4,     // only: ct1 has arrived
  kCt1 = 5,        // a chunk of ct1
  kCt2 = 6,        // a chunk of ct2 ‖ ciphertext MAC
};

// True for the types that carry an index and a chunk.
bool HasChunk(MsgType t);

// One message taken apart. `chunk` is empty for types without one.
struct Message {
  Epoch epoch = 0;
  MsgType type = MsgType::kNone;
  uint16_t index = 0;
  Bytes chunk;
  bool operator==(const Message&) const = default;
};

// The bytes of `m`. The index and chunk are written only for types that
// carry them. Requires: epoch above 0 (the caller's state guarantees it).
Bytes encode(const Message& m);

// Reads a message whose chunks are `w` bytes wide. Refuses with
// ErrCorruptMessage(): fewer than 4 bytes; a version other than 1; an epoch
// varint that is longer than 10 bytes, overflows 64 bits, is not the fewest
// bytes or is 0; fewer than 2 bytes after it or a first of them other than
// 0; a type above 6; anything after the type of type 0 or 4; for the other
// types an index varint that is not the fewest bytes or above 65,535, or a
// chunk of other than exactly `w` bytes.
Result<Message> parseMsg(ByteView b, int w);

// Appends `v` as unsigned LEB128 of the fewest bytes.
void AppendVarint(Bytes& out, uint64_t v);

// Reads one unsigned LEB128 value from the start of `b`: the value and its
// length in bytes, or none when it runs past `b`, is longer than 10 bytes,
// overflows 64 bits or is not written with the fewest bytes.
struct Varint {
  uint64_t value = 0;
  size_t length = 0;
};
std::optional<Varint> ReadVarint(ByteView b);

}  // namespace zelvo::core::spqr
