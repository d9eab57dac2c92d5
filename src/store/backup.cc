/*
 * Creates and opens encrypted backup files. The user's text becomes a secret, the secret and the
 * header's salt and cost become a key, and the key drives a chunk stream that carries the body. A
 * reader takes the header first, leaving the source at the body, and then opens the stream with
 * it. Writing and parsing share one fixed header layout, so the two must change together.
 */
#include "store/backup.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/errors.h"
#include "crypto/argon2.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"

namespace zelvo::store {
namespace {

constexpr std::string_view kBackupMagic = "ZLBK";
constexpr uint8_t kBackupVersion = '1';
constexpr size_t kCodeDigits = 30;
constexpr size_t kMinPassphraseChars = 12;

// Memory must be at least 8 KiB per lane, so 4 lanes need M of 32 or more; the upper limit is 256
// MiB.
bool costOK(const BackupCost& c) {
  return c.T >= 1 && c.T <= 10 && c.P >= 1 && c.P <= 16 && c.M >= 8u * c.P && c.M <= 262'144;
}

}  // namespace

// Fields start at offsets 0 (magic), 4 (version), 5 (kind), 6 (T), 10 (M), 14 (P), 15 (salt) and
// 31 (prefix), which ParseBackupHeader reads back by number.
Bytes BackupHeader::Bytes() const {
  zelvo::Bytes out = ToBytes(kBackupMagic);
  out.push_back(kBackupVersion);
  out.push_back(Kind);
  AppendBigEndian(out, Cost.T);
  AppendBigEndian(out, Cost.M);
  out.push_back(Cost.P);
  out.insert(out.end(), Salt.begin(), Salt.end());
  out.insert(out.end(), Prefix.begin(), Prefix.end());
  return out;
}

std::string NewBackupCode() {
  std::string code;
  size_t digits = 0;
  while (digits < kCodeDigits) {
    // Rejected bytes can leave a batch short of 30 digits, so the outer loop draws again until the
    // code is complete.
    zelvo::Bytes random = crypto::Rand(32);
    for (uint8_t b : random) {
      if (b >= 250 || digits == kCodeDigits) continue;  // 250 keeps the digits uniform
      if (digits > 0 && digits % 5 == 0) code.push_back(' ');
      code.push_back(static_cast<char>('0' + b % 10));
      ++digits;
    }
  }
  return code;
}

Result<Secret> BackupSecret(std::string_view text, int kind) {
  if (kind == kBackupCode) {
    std::string digits;
    // Walks code points, not bytes, since a no-break space takes two bytes in UTF-8.
    for (std::string_view rest = text; !rest.empty();) {
      Utf8Rune r = DecodeUtf8(rest);
      rest.remove_prefix(r.size);
      if (!r.valid) return Fail(core::ErrBackupSecret());
      if (r.code_point == U' ' || r.code_point == U'-' || r.code_point == U'\u00A0') continue;
      if (r.code_point < U'0' || r.code_point > U'9') return Fail(core::ErrBackupSecret());
      digits.push_back(static_cast<char>(r.code_point));
    }
    if (digits.size() != kCodeDigits) return Fail(core::ErrBackupSecret());
    Secret secret(AsBytes(digits));
    SecureWipe(reinterpret_cast<uint8_t*>(digits.data()), digits.size());
    return secret;
  }
  if (kind == kBackupPassphrase) {
    if (!IsValidUtf8(text)) return Fail(core::ErrBackupSecret());
    size_t chars = 0;
    // Counts code points: 12 Cyrillic letters pass as 12 although they take 24 bytes.
    for (std::string_view rest = text; !rest.empty(); ++chars) rest.remove_prefix(DecodeUtf8(rest).size);
    if (chars < kMinPassphraseChars) return Fail(core::ErrBackupSecret());
    return Secret(AsBytes(text));
  }
  return Fail(core::ErrBackupSecret());
}

Result<BackupHeader> ParseBackupHeader(ByteView bytes) {
  // The length test comes first, as the fixed offsets here and below rely on it.
  if (bytes.size() != kBackupHeaderSize || AsString(bytes.first(4)) != kBackupMagic || bytes[4] != kBackupVersion) {
    return Fail(core::ErrBackupBad());
  }
  BackupHeader h;
  h.Kind = bytes[5];
  h.Cost.T = ReadBigEndian<uint32_t>(bytes.subspan(6));
  h.Cost.M = ReadBigEndian<uint32_t>(bytes.subspan(10));
  h.Cost.P = bytes[14];
  std::copy_n(bytes.begin() + 15, h.Salt.size(), h.Salt.begin());
  std::copy_n(bytes.begin() + 31, h.Prefix.size(), h.Prefix.begin());
  if ((h.Kind != kBackupCode && h.Kind != kBackupPassphrase) || !costOK(h.Cost)) return Fail(core::ErrBackupBad());
  return h;
}

Result<BackupHeader> ReadBackupHeader(ByteSource& source) {
  uint8_t bytes[kBackupHeaderSize];
  Result<size_t> got = ReadFull(source, bytes);
  if (!got || *got != kBackupHeaderSize) return Fail(core::ErrBackupBad());
  return ParseBackupHeader(bytes);
}

Result<Secret> BackupKey(ByteView secret, const BackupHeader& header) {
  // The cost comes from a file: bound it before it sizes any memory.
  if (!costOK(header.Cost)) return Fail(core::ErrBackupBad());
  Result<Secret> hashed = crypto::Argon2id(secret, header.Salt, {header.Cost.T, header.Cost.M, header.Cost.P}, 32);
  if (!hashed) return Fail(hashed.error());
  return crypto::HKDF(*hashed, header.Salt, "zelvo-backup-v1", 32);
}

Result<StreamWriter> NewBackupWriter(ByteSink& sink, ByteView secret, int kind, const BackupCost& cost) {
  BackupHeader h;
  h.Kind = static_cast<uint8_t>(kind);
  h.Cost = cost;
  crypto::Rand(h.Salt);
  crypto::Rand(h.Prefix);
  zelvo::Bytes header = h.Bytes();
  // The cast above keeps only the low 8 bits, so a kind of 257 would pass as 1 without the range
  // test. Parsing the header just built applies the reader's own rules to kind and cost.
  if (kind < 0 || kind > 255 || !ParseBackupHeader(header)) return Fail(core::ErrBackupBad());
  Result<Secret> key = BackupKey(secret, h);
  if (!key) return Fail(key.error());
  if (Status st = sink.Write(header); !st) return Fail(st.error());
  return StreamWriter(sink, *key, h.Prefix, header, /*framed=*/false);
}

Result<StreamReader> OpenBackup(ByteSource& source, ByteView secret, const BackupHeader& header) {
  Result<Secret> key = BackupKey(secret, header);
  if (!key) return Fail(key.error());
  // The associated data is rebuilt from the fields; it equals the file's header because parsing
  // accepts just one magic and version and keeps every other byte.
  return StreamReader(source, *key, header.Prefix, header.Bytes(), /*framed=*/false);
}

}  // namespace zelvo::store
