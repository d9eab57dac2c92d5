// The record folder: the store's records kept as files in "data" under the
// data root, with a replacement of the whole set that survives a crash at any
// step. The web disk (web_disk.h) writes through it.
//
// Folder names: "data" holds the current records; "data.new" is the new set
// while ReplaceAll writes it, "data.old" the previous one during the swap.
// The record "key.wrapped" is the file of that name, every other record the
// file "<name>.bin"; a write goes through the sibling "<file>.tmp". Folders are
// made with mode 0700 and files with 0600. Every rename is followed by a
// flush of the folder that holds the new name.
//
// Record names: 1 to 80 ASCII letters, digits, "_", "-" and ".", not
// beginning with "."; any other name is ErrRecName and nothing is touched.
// File-system errors are returned as they are.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::webhost {

using Records = std::map<std::string, Bytes, std::less<>>;

// Whether the record folder takes this name.
bool validRecName(std::string_view name);

// Where the web disk keeps its records. Calls reach it one at a time (the
// web disk calls it under the memory disk's lock or its own write lock).
class IdbAPI {
 public:
  virtual ~IdbAPI() = default;
  // Every record, by folder name.
  virtual Result<Records> All() = 0;
  // Replaces one record whole.
  virtual Status Put(std::string_view name, ByteView data) = 0;
  // Destroys one record; a missing record is no error.
  virtual Status Del(std::string_view name) = 0;
  // Makes `records` the whole set, in one step as far as a crash can tell.
  virtual Status ReplaceAll(const Records& records) = 0;
};

class FileIdb final : public IdbAPI {
 public:
  // The folder under `root`. `options` carries the renames, flushes and
  // pauses of every file and folder move (tests make them fail or stop).
  FileIdb(std::filesystem::path root, AtomicWriteOptions options = {});

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / "data"; }

  // Every record file of "data" whose name passes the rule ("<name>.bin"
  // and "key.wrapped"); a read error ends the call with that error.
  Result<Records> All() override;
  // Written atomically (see base/atomic_file.h).
  Status Put(std::string_view name, ByteView data) override;
  // The file is overwritten with random bytes, then removed.
  Status Del(std::string_view name) override;
  // Checks every name first, writes the set into "data.new", moves "data"
  // to "data.old", "data.new" to "data", then removes "data.old". Until
  // "data.new" has become "data" the old set is what the next OpenFileIdb
  // finds; when that move fails "data.old" is moved back.
  Status ReplaceAll(const Records& records) override;

  // Shreds "data.new", "data.old" and every entry of "data" (folders too)
  // except "duress-flag.bin" (matched without regard to case); "data" stays.
  // Errors of all steps are joined.
  Status WipeRecords();
  // Shreds "data", "data.new" and "data.old". Errors of all steps are joined.
  Status Wipe();

 private:
  std::filesystem::path file(std::string_view name) const;

  std::filesystem::path root_;
  AtomicWriteOptions options_;
};

// Opens the record folder under `root`: finishes or undoes a replacement a
// crash cut ("data.new" is never taken for the set; "data.old" is moved back
// when "data" is missing, removed when "data" is there) and makes "data"
// (and the root) with mode 0700 when missing.
Result<std::shared_ptr<FileIdb>> OpenFileIdb(const std::filesystem::path& root, AtomicWriteOptions options = {});

}  // namespace zelvo::webhost
