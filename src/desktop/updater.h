// Looking for, downloading and keeping a new program file. The updater asks
// the relay for its release list, checks the record for this platform
// (rules, signature, newer build), streams the program file into the update
// folder, checks its size and SHA-256, and keeps it there as "zelvo.new"
// with its record in "update.json" until the program swaps it in.
//
// Files in the update folder: "zelvo.new.part" (the download, 0700),
// "zelvo.new" (the verified file), "update.json" (its record, 0600).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "desktop/prefs.h"
#include "desktop/update_record.h"
#include "store/http_transport.h"

namespace zelvo::desktop {

// A verified update waiting in the update folder.
struct PendingUpdate {
  Update record;
  std::filesystem::path file;  // "zelvo.new"
};

struct Updater {
  using GetFn =
      std::function<Result<std::unique_ptr<store::ReplyStream>>(std::stop_token stop, std::string_view address)>;

  // The relay's base address, without a trailing slash.
  std::string Base;
  // The running build.
  int64_t Cur = 0;
  // The update-signing public key; empty in a build without one, where
  // every check fails with ErrNoUpdateKey and nothing is fetched.
  Bytes Pub;
  // The update folder, "update" in the data root.
  std::filesystem::path Dir;
  // Opens a download (the relay client's Download).
  GetFn Get;
  // The clock; null for the system clock.
  const Clock* Now = nullptr;
  // The preferences holding the last check time; null: every check is due.
  Prefs* prefs = nullptr;
  // How the folder's files are flushed and renamed into place (50 tries,
  // 10 ms apart).
  AtomicWriteOptions writes = [] {
    AtomicWriteOptions o;
    o.sibling_suffix = ".new";
    return o;
  }();

  // A check is due every 6 hours (Due) or, when the window opens, after 60
  // seconds (DueOpen); a last check more than an hour in the future (the
  // clock was set back) makes it due at once.
  bool Due() const;
  bool DueOpen() const;

  // Looks up the release and, when it is newer, downloads and verifies it.
  // No release, or none newer: no value. Without a key, ErrNoUpdateKey
  // before any request (the check still counts as made, for Due). The update folder is removed
  // after every error but ErrNotNewer. Two checks that find one record
  // download once.
  Result<std::optional<PendingUpdate>> Fetch(std::stop_token stop);
  // The waiting update when its record and file still check out; a folder
  // holding anything else is removed.
  std::optional<PendingUpdate> Pending();
  // Removes the update folder.
  void Clean();

 private:
  bool dueAfter(std::chrono::seconds interval) const;
  Result<std::filesystem::path> download(std::stop_token stop, const Update& u);
  const Clock& clock() const { return Now != nullptr ? *Now : SystemClock::Instance(); }
};

}  // namespace zelvo::desktop
