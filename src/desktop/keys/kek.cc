#include "desktop/keys/kek.h"

#include <optional>

#include "base/encoding.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/shred.h"

namespace zelvo::desktop::keys {
namespace {

constexpr std::string_view kKekMagic = "ZLK1";
constexpr size_t kKekSize = 32;
constexpr int kChipAttempts = 3;
constexpr std::chrono::milliseconds kChipRetryPause{2000};

std::filesystem::path kekFile(const std::filesystem::path& root) { return root / "kek.bin"; }

std::string cleanRoot(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(root, ec);
  if (ec) abs = root;
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A sealed KEK in the chip, and how to take its key back out when the
// record that names it could not be written.
struct Sealed {
  Bytes record;
  std::string name;
};

Result<Sealed> sealKek(ChipHost& host, const Secret& kek, const std::string& prefix) {
  Result<std::unique_ptr<Chip>> chip = host.Open();
  if (!chip) return Fail(chip.error());
  std::string name = prefix + "kek-" + Hex(crypto::Rand(8));
  if (Status made = (*chip)->Create(name, nullptr); !made) return Fail(made.error());
  Result<Bytes> sealed = (*chip)->Encrypt(name, kek);
  if (!sealed) {
    (void)(*chip)->Delete(name);
    return Fail(sealed.error());
  }
  Bytes record =
      Concat(AsBytes(kKekMagic), Bytes{kKindChip, static_cast<uint8_t>(name.size())}, AsBytes(name), *sealed);
  return Sealed{std::move(record), std::move(name)};
}

void undoSeal(ChipHost& host, const std::string& name) {
  if (Result<std::unique_ptr<Chip>> chip = host.Open()) (void)(*chip)->Delete(name);
}

Status writeKek(const KekPlatform& p, const std::filesystem::path& root, ByteView record) {
  return WriteFileAtomic(kekFile(root), record, p.write);
}

Protector* protectorFor(const KekPlatform& p, uint8_t kind) {
  if (kind == kKindKeyring) return p.keyring.get();
  if (kind == kKindKeyFile) return p.file.get();
  return nullptr;
}

OpenedKek opened(Secret kek, bool inChip, uint8_t kind) {
  return {std::make_shared<KekVault>(std::move(kek)), inChip, kind};
}

Result<OpenedKek> newKek(const KekPlatform& p, const std::filesystem::path& root) {
  Secret kek(kKekSize);
  crypto::Rand(kek.span());
  for (int attempt = 0; p.chip && attempt < kChipAttempts && p.chip->Present(); ++attempt) {
    if (attempt > 0) p.pause(kChipRetryPause);
    Result<Sealed> sealed = sealKek(*p.chip, kek, KeyPrefix(root));
    if (!sealed) continue;
    if (Status w = writeKek(p, root, sealed->record); !w) {
      undoSeal(*p.chip, sealed->name);
      return Fail(w.error());
    }
    return opened(std::move(kek), true, kKindChip);
  }
  // The key file is the last resort: only when no Secret Service is there
  // at all. A locked one is waited for rather than bypassed.
  bool keyring = p.keyring && p.keyringRegistered && p.keyringRegistered();
  uint8_t kind = keyring ? kKindKeyring : kKindKeyFile;
  Protector* protector = protectorFor(p, kind);
  if (protector == nullptr) return Fail(Error::New("no key protector"));
  Result<Bytes> blob = protector->Protect(kek);
  if (!blob) return Fail(blob.error());
  if (Status w = writeKek(p, root, Concat(AsBytes(kKekMagic), Bytes{kind}, *blob)); !w) return Fail(w.error());
  return opened(std::move(kek), false, kind);
}

// The parts of a kind-1 record, or nothing when it is malformed.
struct ChipRecord {
  std::string name;
  ByteView ciphertext;
};

std::optional<ChipRecord> parseChip(ByteView rest) {
  if (rest.size() <= 1 || rest[0] == 0 || rest.size() < size_t{rest[0]} + 2) return std::nullopt;
  size_t n = rest[0];
  return ChipRecord{AsString(rest.subspan(1, n)), rest.subspan(1 + n)};
}

// The record's kind, or nothing when it is not a KEK record.
std::optional<uint8_t> kindOf(ByteView record) {
  if (record.size() <= 5 || AsString(record.first(4)) != kKekMagic) return std::nullopt;
  uint8_t kind = record[4];
  if (kind != kKindChip && kind != kKindKeyring && kind != kKindKeyFile) return std::nullopt;
  return kind;
}

Result<Secret> checkedKek(Result<Secret> kek) {
  if (!kek) return kek;
  if (kek->size() != kKekSize) return Fail(ErrKekGone());
  return kek;
}

}  // namespace

std::string Tag(const std::filesystem::path& root) {
  std::array<uint8_t, 32> digest = crypto::Sha256(AsBytes(cleanRoot(root)));
  return Hex(ByteView(digest).first(6));
}

std::string KeyPrefix(const std::filesystem::path& root) { return "Zelvo-" + Tag(root) + "-"; }

std::optional<uint8_t> KekKind(const std::filesystem::path& root) {
  Result<std::optional<Bytes>> record = ReadKeyFile(kekFile(root));
  if (!record || !*record) return std::nullopt;
  return kindOf(**record);
}

Result<OpenedKek> OpenKek(const KekPlatform& p, const std::filesystem::path& root) {
  Result<std::optional<Bytes>> record = ReadKeyFile(kekFile(root));
  if (!record) return Fail(record.error());
  if (!*record) return newKek(p, root);
  ByteView bytes = **record;
  std::optional<uint8_t> kind = kindOf(bytes);
  if (!kind) return Fail(ErrKekGone());
  ByteView rest = bytes.subspan(5);
  if (*kind == kKindChip) {
    std::optional<ChipRecord> parts = parseChip(rest);
    if (!parts) return Fail(ErrKekGone());
    if (!p.chip) return Fail(withCause("win.err.chipUnavail", ErrNoChip()));
    Result<std::unique_ptr<Chip>> chip = p.chip->Open();
    if (!chip) return Fail(withCause("win.err.chipUnavail", chip.error()));
    Result<Secret> kek = checkedKek((*chip)->Decrypt(parts->name, nullptr, parts->ciphertext));
    if (!kek) return Fail(kek.error());
    return opened(std::move(*kek), true, kKindChip);
  }
  Protector* protector = protectorFor(p, *kind);
  if (protector == nullptr) return Fail(ErrKekGone());
  Result<Secret> kek = checkedKek(protector->Unprotect(rest));
  if (!kek) return Fail(kek.error());
  return opened(std::move(*kek), false, *kind);
}

Status ToChip(const KekPlatform& p, const std::filesystem::path& root) {
  Result<std::optional<Bytes>> record = ReadKeyFile(kekFile(root));
  if (!record) return Fail(record.error());
  if (!*record) return Fail(ErrKekGone());
  std::optional<uint8_t> kind = kindOf(**record);
  if (!kind) return Fail(ErrKekGone());
  if (*kind == kKindChip) return {};
  if (!p.chip || !p.chip->Present()) return Fail(ErrNoChip());
  Protector* protector = protectorFor(p, *kind);
  if (protector == nullptr) return Fail(ErrKekGone());
  Result<Secret> kek = checkedKek(protector->Unprotect(ByteView(**record).subspan(5)));
  if (!kek) return Fail(kek.error());
  Result<Sealed> sealed = sealKek(*p.chip, *kek, KeyPrefix(root));
  if (!sealed) return Fail(sealed.error());
  if (Status w = writeKek(p, root, sealed->record); !w) {
    undoSeal(*p.chip, sealed->name);
    return w;
  }
  return {};
}

bool ChipNow(const KekPlatform& p) {
  if (!p.chip || !p.chip->Present()) return false;
  return p.chip->Open().has_value();
}

Status WipeAll(const KekPlatform& p, const std::filesystem::path& root) {
  if (!p.chip || !p.chip->Present()) return {};
  Result<std::unique_ptr<Chip>> chip = p.chip->Open();
  if (!chip) return Fail(withCause("win.err.chipWipe", chip.error()));
  Result<std::vector<std::string>> names = (*chip)->Names(KeyPrefix(root));
  if (!names) return Fail(names.error());
  std::vector<Error> failures;
  for (const std::string& name : *names) {
    if (Status d = (*chip)->Delete(name); !d) failures.push_back(d.error());
  }
  if (failures.empty()) return {};
  return Fail(Join(std::move(failures)));
}

}  // namespace zelvo::desktop::keys
