#include "desktop/keys/kek.h"

#include <optional>

#include "base/encoding.h"
#include "base/log.h"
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
// The kind a move started from, kept until its old protector is gone.
std::filesystem::path fromFile(const std::filesystem::path& root) { return root / "kek.from"; }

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

// The record of a KEK sealed by the protector of `kind`.
Bytes protectorRecord(uint8_t kind, ByteView blob) { return Concat(AsBytes(kKekMagic), Bytes{kind}, blob); }

// An old protector that stays although the record no longer needs it: it
// would open a copy of "kek.bin" from before the move, so it must be heard
// of. The cause names a file or a D-Bus failure, never a key.
void logOldKept(const Error& cause) { Log("старый ключ не удалён: " + cause.Message()); }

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
      // A record in place names the new chip key: deleting it would lose
      // the KEK. The next OpenKek opens it.
      if (!w.error().Is(ErrWrittenNotFlushed())) undoSeal(*p.chip, sealed->name);
      return Fail(w.error());
    }
    return opened(std::move(kek), true, kKindChip);
  }
  // The key file is the last resort: only when no Secret Service could
  // keep the key (none, or one without a default collection). A locked one
  // is waited for rather than bypassed.
  uint8_t kind = KeyringNow(p) ? kKindKeyring : kKindKeyFile;
  Protector* protector = protectorFor(p, kind);
  if (protector == nullptr) return Fail(Error::New("no key protector"));
  Result<Bytes> blob = protector->Protect(kek);
  if (!blob) return Fail(blob.error());
  if (Status w = writeKek(p, root, protectorRecord(kind, *blob)); !w) return Fail(w.error());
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

// A protector serves only a record of its own kind, so one of another kind
// is a leftover of a move: it would open a copy of "kek.bin" from before
// the move. The key file costs a look only and is removed whenever the
// record is of another kind (earlier versions kept it after a move); the
// keyring item only when a move marked it. Requires: the root lock.
void dropLeftovers(const KekPlatform& p, const std::filesystem::path& root, uint8_t kind) {
  std::optional<uint8_t> from = MovedFrom(root);
  // A mark of the current kind is a move that has not written its record
  // (or is writing it now): nothing is left over yet.
  const bool moved = from && *from != kind;
  if (kind == kKindKeyFile && !moved) return;
  // The record that replaced the old one must outlast a power cut before
  // what opens the old one goes.
  if (Status flushed = p.write.flush_folder(root); !flushed) return logOldKept(flushed.error());
  Protector* old[] = {kind != kKindKeyFile ? p.file.get() : nullptr,
                      moved && *from != kKindKeyFile ? protectorFor(p, *from) : nullptr};
  for (Protector* each : old) {
    if (each == nullptr) continue;
    if (Status gone = each->Forget(); !gone) return logOldKept(gone.error());
  }
  if (moved) (void)RemoveFile(fromFile(root), p.write);
}

// The new record of `kek` under the protector of `to`, and how to take the
// new chip key or keyring item back when that record is not written.
struct NewSeal {
  Bytes record;
  std::function<void()> undo;
};

Result<NewSeal> sealFor(const KekPlatform& p, const std::filesystem::path& root, const Secret& kek, uint8_t to) {
  if (to == kKindChip) {
    Result<Sealed> sealed = sealKek(*p.chip, kek, KeyPrefix(root));
    if (!sealed) return Fail(sealed.error());
    return NewSeal{std::move(sealed->record), [&p, name = sealed->name] { undoSeal(*p.chip, name); }};
  }
  Result<Bytes> blob = p.keyring->Protect(kek);
  if (!blob) return Fail(blob.error());
  return NewSeal{protectorRecord(to, *blob), [&p] { (void)p.keyring->Forget(); }};
}

// Whether a record of `kind` moves to `to`: only towards the chip, and from
// the key file towards the Secret Service.
bool movesTo(uint8_t kind, uint8_t to) {
  if (to == kKindChip) return kind != kKindChip;
  return kind == kKindKeyFile;
}

// The move: the new seal, the mark of the old kind, the new record, the old
// protector gone, the mark gone. A crash after the record leaves the mark,
// and OpenKek finishes the move; a crash before it leaves the old record,
// which its protector still opens.
Status moveKek(const KekPlatform& p, const std::filesystem::path& root, uint8_t to) {
  Result<std::optional<Bytes>> record = ReadKeyFile(kekFile(root));
  if (!record) return Fail(record.error());
  if (!*record) return Fail(ErrKekGone());
  std::optional<uint8_t> kind = kindOf(**record);
  if (!kind) return Fail(ErrKekGone());
  if (!movesTo(*kind, to)) return {};
  if (to == kKindChip && (!p.chip || !p.chip->Present())) return Fail(ErrNoChip());
  if (to == kKindKeyring && !KeyringNow(p)) return Fail(keyringWait(Error::New("no keyring to keep the key")));
  Protector* from = protectorFor(p, *kind);
  if (from == nullptr) return Fail(ErrKekGone());
  Result<Secret> kek = checkedKek(from->Unprotect(ByteView(**record).subspan(5)));
  if (!kek) return Fail(kek.error());

  if (Status s = p.moveCheck("seal"); !s) return s;
  Result<NewSeal> sealed = sealFor(p, root, *kek, to);
  if (!sealed) return Fail(sealed.error());
  if (Status s = p.moveCheck("mark"); !s) return s;
  if (Status w = WriteFileAtomic(fromFile(root), Bytes{*kind}, p.write); !w) {
    sealed->undo();
    return w;
  }
  if (Status s = p.moveCheck("record"); !s) return s;
  if (Status w = writeKek(p, root, sealed->record); !w) {
    // A new record in place names the new seal, which must stay; so do the
    // mark and the old protector, as a power cut may still bring the old
    // record back. OpenKek finishes the move.
    if (w.error().Is(ErrWrittenNotFlushed())) return w;
    sealed->undo();
    (void)RemoveFile(fromFile(root), p.write);
    return w;
  }
  if (Status s = p.moveCheck("forget"); !s) return s;
  // The move is done once the record is written; an old protector that
  // cannot go yet stays marked for FinishMove and the next OpenKek.
  if (Status gone = from->Forget(); !gone) {
    logOldKept(gone.error());
    return {};
  }
  if (Status s = p.moveCheck("unmark"); !s) return s;
  (void)RemoveFile(fromFile(root), p.write);
  return {};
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

std::optional<uint8_t> MovedFrom(const std::filesystem::path& root) {
  Result<std::optional<Bytes>> mark = ReadKeyFile(fromFile(root));
  if (!mark || !*mark || (*mark)->size() != 1) return std::nullopt;
  return (**mark)[0];
}

void FinishMove(const KekPlatform& p, const std::filesystem::path& root) {
  std::lock_guard lock(*p.rootLock);
  if (!MovedFrom(root)) return;
  if (std::optional<uint8_t> kind = KekKind(root)) dropLeftovers(p, root, *kind);
}

Result<OpenedKek> OpenKek(const KekPlatform& p, const std::filesystem::path& root) {
  std::lock_guard lock(*p.rootLock);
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
    dropLeftovers(p, root, kKindChip);
    return opened(std::move(*kek), true, kKindChip);
  }
  Protector* protector = protectorFor(p, *kind);
  if (protector == nullptr) return Fail(ErrKekGone());
  Result<Secret> kek = checkedKek(protector->Unprotect(rest));
  if (!kek) return Fail(kek.error());
  dropLeftovers(p, root, *kind);
  return opened(std::move(*kek), false, *kind);
}

Status ToChip(const KekPlatform& p, const std::filesystem::path& root) {
  std::lock_guard lock(*p.rootLock);
  return moveKek(p, root, kKindChip);
}

Status ToKeyring(const KekPlatform& p, const std::filesystem::path& root) {
  std::lock_guard lock(*p.rootLock);
  return moveKek(p, root, kKindKeyring);
}

bool ChipNow(const KekPlatform& p) {
  if (!p.chip || !p.chip->Present()) return false;
  return p.chip->Open().has_value();
}

bool KeyringNow(const KekPlatform& p) {
  if (!p.keyring || !p.keyringRegistered || !p.keyringRegistered()) return false;
  return !p.keyringHasDefault || p.keyringHasDefault();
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
