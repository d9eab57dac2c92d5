// How a record keeps its name hidden in the record folder. Every record but
// the two plain ones is stored under its hidden name, "x." and 32 lower-case
// hex digits of an HMAC of its store name, and its file opens with the store
// name sealed under the names key:
//
//   L (2 bytes, big-endian) | nonce (12) | AES-256-GCM(name) (L - 12) | record
//
// with the hidden name's text as associated data, so a file moved to another
// hidden name no longer opens. The record's bytes follow as the store handed
// them over (the store has encrypted them already). Safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace zelvo::webhost {

// The two records written as they are, under their own names.
inline constexpr std::string_view kKeyWrapped = "key.wrapped";
inline constexpr std::string_view kDuressFlag = "duress-flag";
inline bool plainRec(std::string_view name) { return name == kKeyWrapped || name == kDuressFlag; }

// "x." followed by the hex of the first 16 bytes of HMAC-SHA256 under the
// names key of "zelvo-idb-name/" followed by the store name.
std::string hid(const Secret& names_key, std::string_view name);

struct FolderRec {
  std::string name;  // the folder name
  Bytes data;        // the folder bytes; empty for a removal
};

// The folder form of a write (`removal` false) or a removal of the record:
// the plain records unchanged, every other one under its hidden name, a
// write sealed with a fresh nonce.
FolderRec sealRec(const Secret& names_key, std::string_view name, ByteView data, bool removal = false);

struct OpenedRec {
  std::string name;  // the store name
  Bytes data;
};

// The store name and bytes of a sealed record found under `hidden`, or none
// when it does not open under this key: shorter than 2 bytes, a header length
// below 28 or beyond the record, a name that does not authenticate, or a name
// whose hidden name is not `hidden`.
std::optional<OpenedRec> openRec(const Secret& names_key, std::string_view hidden, ByteView sealed);

}  // namespace zelvo::webhost
