// Backup files: a copy of the account's store records under a key derived
// from a secret only the user knows, a 30-digit backup code the program
// makes or a passphrase of the user's own. Written and restored by the main
// device; the engine decides what goes in.
//
// A file is a 38-byte header followed by an unframed chunk stream (whose
// plaintext is a record file) under the backup key, with the header's
// prefix as nonce prefix and the 38 header bytes as associated data, so
// changing any header byte makes the body fail to open.
//
// Header: "ZLBK", version "1", kind (1 code, 2 passphrase), the Argon2id
// passes T (1 to 10), memory M in KiB (8 × P to 262,144) and lanes P (1 to
// 16), a 16-byte salt and a 7-byte stream prefix; integers big-endian.
//
// Backup key: Argon2id of the secret with the salt and the header's cost,
// 32 bytes, then HKDF-SHA256 of that with the salt and "zelvo-backup-v1".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "store/byte_stream.h"
#include "store/chunk_stream.h"

namespace zelvo::store {

inline constexpr size_t kBackupHeaderSize = 38;

enum BackupKind : uint8_t {
  kBackupCode = 1,
  kBackupPassphrase = 2,
};

// The Argon2id cost, chosen by the writer and read from the header.
struct BackupCost {
  uint32_t T = 0;  // passes
  uint32_t M = 0;  // memory in KiB
  uint8_t P = 0;   // lanes

  bool operator==(const BackupCost&) const = default;
};

struct BackupHeader {
  uint8_t Kind = 0;
  BackupCost Cost;
  std::array<uint8_t, 16> Salt{};
  std::array<uint8_t, kStreamPrefixSize> Prefix{};

  // The 38 header bytes.
  zelvo::Bytes Bytes() const;
  bool operator==(const BackupHeader&) const = default;
};

// A fresh backup code: 30 random digits in six groups of five, separated
// by single blanks (35 characters).
std::string NewBackupCode();

// The secret of a code or a passphrase as the user typed it. A code
// (kind 1) may hold blanks, hyphens and no-break spaces between its
// digits; its secret is its 30 digits. A passphrase (kind 2) is valid UTF-8
// of at least 12 characters and is its own secret, neither trimmed nor
// normalised. err.core.backupSecret for anything else, and for another kind.
Result<Secret> BackupSecret(std::string_view text, int kind);

// The header of 38 bytes. err.core.backupBad for another length, another
// magic or version, or a kind or cost out of range.
Result<BackupHeader> ParseBackupHeader(ByteView bytes);

// Reads exactly the 38 header bytes from `source` and parses them.
// err.core.backupBad also for an input that ends sooner or fails.
Result<BackupHeader> ReadBackupHeader(ByteSource& source);

// The 32-byte backup key. err.core.backupBad for a header whose cost is
// out of range (it is never used to size memory); an error without a code
// when Argon2id cannot get its memory. Takes as long as the cost says.
Result<Secret> BackupKey(ByteView secret, const BackupHeader& header);

// Starts a backup file on `sink` (which must outlive the writer) with a
// fresh salt and prefix, and returns the stream the caller writes the
// record file into and then closes (or aborts, to leave a file that never
// opens). The key is derived before anything is written, so a kind or cost
// out of range (err.core.backupBad) or a derivation failure leaves the sink
// untouched; the sink's error if the header cannot be written.
Result<StreamWriter> NewBackupWriter(ByteSink& sink, ByteView secret, int kind, const BackupCost& cost);

// The reader of a backup's body; `source` (which must outlive it) stands
// right after the header. The key is derived here, so BackupKey's errors
// come from this call; a wrong secret, a changed header or a damaged body
// shows up as err.core.stream at the first Read that meets it.
Result<StreamReader> OpenBackup(ByteSource& source, ByteView secret, const BackupHeader& header);

}  // namespace zelvo::store
