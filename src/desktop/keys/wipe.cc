/*
 * Runs the erasing steps one after another under the root's lock and gathers their failures. The
 * record folder is opened once, before the first step, and shared by the last two; if that fails,
 * the error is kept and the steps before them still run.
 */
#include "desktop/keys/wipe.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/keys/shred.h"

namespace zelvo::desktop::keys {
namespace {

// Both files are tried before either result is looked at; when both fail, only the main file's
// error is returned.
Status shredBoth(const std::filesystem::path& root, const char* name) {
  Status a = ShredFile(root / name);
  Status b = ShredFile(root / (std::string(name) + ".tmp"));
  if (!a) return a;
  return b;
}

// The record and the mark of a move that had not finished.
Status shredKek(const std::filesystem::path& root) {
  Status record = shredBoth(root, "kek.bin");
  Status mark = shredBoth(root, "kek.from");
  if (!record) return record;
  return mark;
}

Status forgetProtectors(const KekPlatform& p) {
  std::vector<Error> failures;
  // The keyring is asked to forget only when keyringRegistered is set and answers true; the key
  // file's turn comes whatever the outcome here.
  if (p.keyring && p.keyringRegistered && p.keyringRegistered()) {
    if (Status s = p.keyring->Forget(); !s) failures.push_back(s.error());
  }
  if (p.file) {
    if (Status s = p.file->Forget(); !s) failures.push_back(s.error());
  }
  if (failures.empty()) return {};
  return Fail(Join(std::move(failures)));
}

}  // namespace

Status wipeAll(const WipeSetup& setup, const std::filesystem::path& root) {
  std::lock_guard lock(*setup.kek.rootLock);
  std::unique_ptr<RecordFolder> folder;
  std::optional<Error> folder_err;
  if (Result<std::unique_ptr<RecordFolder>> opened = setup.openFolder(root)) {
    folder = std::move(*opened);
  } else {
    folder_err = opened.error();
  }
  // Lambdas, so that a step erases nothing until the loop has passed its check. A folder that did
  // not open is reported by both "data" and "mark".
  const std::pair<const char*, std::function<Status()>> steps[] = {
      {"kek", [&] { return shredKek(root); }},
      {"keys", [&] { return WipeAll(setup.kek, root); }},
      {"keyring", [&] { return forgetProtectors(setup.kek); }},
      {"lock", [&] { return shredBoth(root, "lock.bin"); }},
      {"data", [&] { return folder ? folder->WipeRecords() : Status(Fail(*folder_err)); }},
      {"mark", [&] { return folder ? folder->Wipe() : Status(Fail(*folder_err)); }},
  };
  std::vector<Error> failures;
  for (const auto& [name, run] : steps) {
    if (Status ok = setup.stepCheck(name); !ok) return ok;
    if (Status done = run(); !done) failures.push_back(Wrap(name, done.error()));
  }
  if (failures.empty()) return {};
  return Fail(Join(std::move(failures)));
}

}  // namespace zelvo::desktop::keys
