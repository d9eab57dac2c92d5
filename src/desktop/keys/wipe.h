// Erasing everything the desktop keeps about an account under a data root,
// in a fixed order: the key-encryption key (and the mark of a move), its
// chip keys, the keyring item and protector key file, the lock record, the
// store's records, and last the record folder with the duress mark.
//
// The caller detaches the web disk first; wipeAll holds the data root's
// lock (KekPlatform::rootLock) throughout, so no open or move of the key
// runs beside it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "desktop/keys/kek.h"

namespace zelvo::desktop::keys {

// The record folder of a data root, as far as the wipe needs it.
class RecordFolder {
 public:
  virtual ~RecordFolder() = default;
  // Shreds every record except the duress-flag record.
  virtual Status WipeRecords() = 0;
  // Shreds the folder whole, the duress-flag record with it.
  virtual Status Wipe() = 0;
};

struct WipeSetup {
  KekPlatform kek;
  // Opens (and repairs) the record folder of a data root.
  std::function<Result<std::unique_ptr<RecordFolder>>(const std::filesystem::path& root)> openFolder;
  // Asked before each step with its name; an error ends the wipe at once.
  // Passes always in the program; tests stop the wipe at a chosen step.
  std::function<Status(std::string_view step)> stepCheck = [](std::string_view) { return Status{}; };
};

// Runs the steps "kek", "keys", "keyring", "lock", "data", "mark" in order.
// A failing step does not stop the later ones; their failures are joined in
// step order, each wrapped with its step's name. A failing step check ends
// the wipe with its error. Missing files and keys are success, so a second
// wipe succeeds.
Status wipeAll(const WipeSetup& setup, const std::filesystem::path& root);

}  // namespace zelvo::desktop::keys
