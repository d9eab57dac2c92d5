// What the file and stream targets share with the seed program: the fixed
// stream key, prefix and associated data, and the closing digest of a
// record file, which the harness adds so the records behind it are reached.
#pragma once

#include <algorithm>
#include <string_view>

#include "base/bytes.h"
#include "crypto/hash.h"

namespace zelvo::fuzz {

inline const Bytes kStreamKey(32, 0x61);
inline const Bytes kStreamPrefix(7, 0x62);
inline const Bytes kStreamAD = ToBytes(AsBytes(std::string_view("zelvo fuzz stream")));

inline bool Same(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// `body` followed by its SHA-256.
inline Bytes WithDigest(ByteView body) {
  Bytes file(body.begin(), body.end());
  auto digest = crypto::Sha256(body);
  file.insert(file.end(), digest.begin(), digest.end());
  return file;
}

}  // namespace zelvo::fuzz
