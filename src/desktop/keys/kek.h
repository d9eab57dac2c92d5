// The key-encryption key (KEK) of a data root: 32 random bytes made once and
// never changed, which wrap every secret of the local store (KekVault). It
// lives in "<root>/kek.bin", sealed by an RSA key in the TPM when there is
// one, else by the Secret Service, else (no Secret Service, or one without a
// default collection, at the first start) by a protector key file in the
// data root. A key kept outside the chip can move into it, and one kept in
// the key file into the Secret Service; the old protector is removed once
// the new record is written, so no earlier copy of "kek.bin" opens again.
//
// "kek.bin" = "ZLK1" ‖ kind ‖ body:
//   kind 1: n (1-255) ‖ the TPM key's name ‖ RSA-OAEP-SHA256 of the KEK
//   kind 2: the Secret Service blob ("SS1" ‖ nonce ‖ sealed KEK)
//   kind 3: the key file blob ("KF1" ‖ nonce ‖ sealed KEK)
// Anything else is not a KEK record and is never overwritten: only a missing
// file makes a new KEK, so a damaged one cannot silently cost the store.
//
// A move writes "<root>/kek.from" (the kind it moves from) before the new
// record, and removes it once the old protector is gone; the next OpenKek
// finishes a move that a crash cut short there.
//
// OpenKek, the moves, FinishMove and wipeAll take the platform's root lock,
// so a move removing the old protector never runs beside an open or a wipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/error.h"
#include "desktop/keys/chip.h"
#include "desktop/keys/kek_vault.h"
#include "desktop/keys/protector.h"

namespace zelvo::desktop::keys {

inline constexpr uint8_t kKindChip = 1;
inline constexpr uint8_t kKindKeyring = 2;
inline constexpr uint8_t kKindKeyFile = 3;

// The machine's key keeping, handed over at construction so tests can put
// fakes or failing stand-ins in any place.
struct KekPlatform {
  std::shared_ptr<ChipHost> chip;      // null: no chip support at all
  std::shared_ptr<Protector> keyring;  // kind 2; null: no Secret Service support
  std::shared_ptr<Protector> file;     // kind 3
  // A Secret Service is registered on the session bus (running or
  // activatable).
  std::function<bool()> keyringRegistered;
  // The registered Secret Service has a default collection, locked or not
  // (false only when it answers that it has none). Asked after
  // keyringRegistered when a new KEK cannot go into the chip and before a
  // move into the Secret Service: without one the key file keeps a new KEK;
  // a locked one gives win.err.keyringWait, never a key file. Null: taken
  // as true.
  std::function<bool()> keyringHasDefault;
  // Waits between two attempts at sealing a new KEK in the chip.
  std::function<void(std::chrono::milliseconds)> pause = AtomicWriteOptions::SleepFor;
  AtomicWriteOptions write;
  // Asked before each step of a move ("seal", "mark", "record", "forget",
  // "unmark"); an error ends the move there, as a crash would. Passes always
  // in the program; tests cut a move short with it.
  std::function<Status(std::string_view step)> moveCheck = [](std::string_view) { return Status{}; };
  // The data root's lock, shared by every copy of this platform (the
  // program makes one platform per data root). A leaf: nothing run under it
  // takes another lock, so it may be taken under the session's lifecycle
  // lock.
  std::shared_ptr<std::mutex> rootLock = std::make_shared<std::mutex>();
};

// 12 lower-case hex digits: the first 6 bytes of SHA-256 of the data root
// made absolute and cleaned (no case folding: two spellings are two roots).
std::string Tag(const std::filesystem::path& root);
// "Zelvo-" + tag + "-": the start of every chip key name of the data root.
std::string KeyPrefix(const std::filesystem::path& root);

struct OpenedKek {
  std::shared_ptr<KekVault> vault;
  bool inChip = false;
  uint8_t kind = 0;
};

// The KEK of the data root, made on the first call. Errors: the read error
// of "kek.bin"; win.err.kekGone when it is not a KEK record or its key is
// gone; "win.err.chipUnavail" {cause} when the chip does not open; the
// chip's and protectors' own errors (err.chip.down, win.err.keyringWait).
// Nothing on disk changes on a failure. Once the KEK opened, a protector of
// another kind left by a move (or by earlier versions, which kept the key
// file after a move) is removed; a failure there is logged, retried by
// FinishMove and the next call, and does not fail this one.
Result<OpenedKek> OpenKek(const KekPlatform& platform, const std::filesystem::path& root);

// Moves a protector-sealed KEK into the chip, keeping its value so every
// wrapped secret stays valid, then removes the old protector (the key file
// or the keyring item). A kind-1 file is left alone. Errors:
// win.err.kekGone (no KEK record), win.err.noChip (no chip present), the
// protectors', the chip's and the write errors (the new chip key is then
// deleted and the old record stays). A protector that cannot be removed
// does not fail the move: it is logged and stays marked, and FinishMove or
// the next OpenKek removes it. A record written whose folder flush failed
// (ErrWrittenNotFlushed) is that error, with the new seal, the old
// protector and the mark all kept: the next OpenKek finishes the move.
Status ToChip(const KekPlatform& platform, const std::filesystem::path& root);

// Moves a KEK kept by the key file into the Secret Service in the same way
// (the key file is shredded once the new record is written). Nothing to do
// for a KEK in the chip or the Secret Service already. Errors:
// win.err.kekGone, "win.err.keyringWait" {cause} when no Secret Service
// with a default collection is there or it refuses, the write error.
Status ToKeyring(const KekPlatform& platform, const std::filesystem::path& root);

// The kind of the data root's "kek.bin" (kKindChip, kKindKeyring or
// kKindKeyFile), or none while it holds no readable KEK record.
std::optional<uint8_t> KekKind(const std::filesystem::path& root);

// The kind an unfinished move started from: the mark, while it stays.
std::optional<uint8_t> MovedFrom(const std::filesystem::path& root);

// Removes the old protector a finished move left marked (the record of the
// new kind is in place), once the folder holding that record is flushed;
// nothing without such a mark. A failure is logged and the mark stays for
// the next try. Asks nothing of the new protector.
void FinishMove(const KekPlatform& platform, const std::filesystem::path& root);

// A chip is present and opens now.
bool ChipNow(const KekPlatform& platform);

// A Secret Service that could take the KEK is there: registered, with a
// default collection (it may still be locked).
bool KeyringNow(const KekPlatform& platform);

// Deletes every chip key of the data root's tag. Without a chip: nothing.
// "win.err.chipWipe" {cause} when the chip does not open; delete failures
// are joined. Takes no lock: wipeAll calls it under the root lock.
Status WipeAll(const KekPlatform& platform, const std::filesystem::path& root);

}  // namespace zelvo::desktop::keys
