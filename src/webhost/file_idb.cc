/*
 * Keeps a set of named records as files in one folder and can swap the whole set so that a crash
 * leaves either the old or the new one. Single writes and removals act on one file, while
 * ReplaceAll builds a complete sibling folder and then renames twice. OpenFileIdb must run before
 * the folder is used, because it reads which folders exist to tell where a swap was cut. The two
 * wipes carry on after a failure and report the errors together at the end.
 */
#include "webhost/file_idb.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

#include "webhost/errors.h"
#include "webhost/shred.h"

namespace zelvo::webhost {
namespace {

namespace fs = std::filesystem;

// Spelled-out ranges keep the answer the same in any locale, which std::isalnum would not.
bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Looks at the entry itself without following it, so a dangling symlink still counts as present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Makes the folder and its missing parents with mode 0700 each.
Status makeDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec))) return {};
  // Parents come first. The recursion stops at a folder that exists, at "/" (its own parent) or at
  // the end of a relative path.
  if (!dir.parent_path().empty() && dir.parent_path() != dir) {
    if (Status s = makeDir(dir.parent_path()); !s) return s;
  }
  // EEXIST is accepted because a symlink to a folder does not pass the check above, yet already
  // serves as the folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(Error::New("create " + dir.string() + ": " + std::error_code(errno, std::generic_category()).message()));
  }
  return FlushFolder(dir.parent_path());
}

Status joined(std::vector<Error> errors) {
  if (errors.empty()) return {};
  if (errors.size() == 1) return Fail(errors.front());
  return Fail(Join(std::move(errors)));
}

}  // namespace

// With no "/" allowed and no leading dot, a name cannot lead out of the record folder.
bool validRecName(std::string_view name) {
  if (name.empty() || name.size() > 80 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), nameChar);
}

FileIdb::FileIdb(fs::path root, AtomicWriteOptions options) : root_(std::move(root)), options_(std::move(options)) {}

// "abc" becomes "data/abc.bin", while "key.wrapped" stays "data/key.wrapped". The name is not
// checked here, so callers run validRecName first.
fs::path FileIdb::file(std::string_view name) const {
  return dir() / (name == "key.wrapped" ? std::string(name) : std::string(name) + ".bin");
}

Result<Records> FileIdb::All() {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string f = it->path().filename().string();
    // A folder named like a record is no record (and would fail every open).
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) continue;
    // "abc.bin" gives "abc"; a bare ".bin" would give an empty name and is passed over, as is a
    // leftover "abc.bin.tmp".
    if (f.size() > 4 && f.ends_with(".bin")) names.push_back(f.substr(0, f.size() - 4));
  }
  // A folder that does not exist reads as an empty set, not as an error.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(Error::New("list " + dir().string() + ": " + ec.message()));
  }
  std::sort(names.begin(), names.end());
  // Added without looking, since the read below skips a missing file. Should a "key.wrapped.bin"
  // have put the name in already, both turns read the same file and emplace keeps the first.
  names.push_back("key.wrapped");
  Records out;
  for (const std::string& name : names) {
    if (!validRecName(name)) continue;
    Result<std::optional<Bytes>> data = ReadFileIfPresent(file(name));
    if (!data) return Fail(data.error());
    if (*data) out.emplace(name, std::move(**data));
  }
  return out;
}

Status FileIdb::Put(std::string_view name, ByteView data) {
  if (!validRecName(name)) return Fail(ErrRecName());
  return WriteFileAtomic(file(name), data, options_);
}

Status FileIdb::Del(std::string_view name) {
  if (!validRecName(name)) return Fail(ErrRecName());
  if (Status s = Shred(file(name)); !s) return s;
  // Makes the removal itself durable; without the flush the directory entry could come back after
  // a power cut.
  return FlushFolder(dir());
}

Status FileIdb::ReplaceAll(const Records& records) {
  // The whole set is checked before the disk is touched, so one bad name leaves the current
  // records as they were.
  for (const auto& [name, data] : records) {
    if (!validRecName(name)) return Fail(ErrRecName());
  }
  const fs::path data_dir = dir(), next = root_ / "data.new", old = root_ / "data.old";
  // An earlier attempt that failed may have left files here, and they would otherwise become part
  // of the new set.
  if (Status s = wipeTree(next); !s) return s;
  if (Status s = makeDir(next); !s) return s;
  for (const auto& [name, data] : records) {
    fs::path f = next / (name == "key.wrapped" ? name : name + ".bin");
    if (Status s = WriteFileAtomic(f, data, options_); !s) return s;
  }
  const bool had = present(data_dir);
  if (had) {
    // A folder cannot be renamed onto one that still has entries, so a leftover "data.old" has to
    // go first.
    if (Status s = wipeTree(old); !s) return s;
    if (Status s = renameDir(data_dir, old, options_); !s) return s;
  }
  // Between the two renames there is no "data"; a crash here is what OpenFileIdb repairs by moving
  // "data.old" back.
  if (Status s = renameDir(next, data_dir, options_); !s) {
    if (!had) return s;
    if (Status back = renameDir(old, data_dir, options_); !back) return Fail(Join({s.error(), back.error()}));
    return s;
  }
  // The new set is already in force here, so an error from this step does not mean the replacement
  // was undone.
  return wipeTree(old);
}

Status FileIdb::WipeRecords() {
  std::vector<Error> errors;
  for (const char* f : {"data.new", "data.old"}) {
    if (Status s = shredTree(root_ / f); !s) errors.push_back(s.error());
  }
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir(), ec);
  if (ec == std::errc::no_such_file_or_directory) return joined(std::move(errors));
  // The entries are gathered before any is removed, because changing a folder while iterating over
  // it leaves unspecified what the iterator still sees. If listing breaks off, those found so far
  // are still shredded.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  if (ec) errors.push_back(Error::New("list " + dir().string() + ": " + ec.message()));
  for (const fs::directory_entry& e : entries) {
    std::string name = e.path().filename().string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "duress-flag.bin") continue;
    std::error_code kind_ec;
    // is_directory follows links, so a symlink to a folder is sorted out here and handled as a
    // single entry; its target is not walked as a tree.
    bool folder = e.is_directory(kind_ec) && !e.is_symlink(kind_ec);
    if (Status s = folder ? shredTree(e.path()) : Shred(e.path()); !s) errors.push_back(s.error());
  }
  if (Status s = FlushFolder(dir()); !s) errors.push_back(s.error());
  return joined(std::move(errors));
}

// Unlike WipeRecords this spares no file and takes "data" itself away as well.
Status FileIdb::Wipe() {
  std::vector<Error> errors;
  for (const char* f : {"data", "data.new", "data.old"}) {
    if (Status s = shredTree(root_ / f); !s) errors.push_back(s.error());
  }
  return joined(std::move(errors));
}

Result<std::shared_ptr<FileIdb>> OpenFileIdb(const fs::path& root, AtomicWriteOptions options) {
  auto idb = std::make_shared<FileIdb>(root, options);
  const fs::path data_dir = root / "data", next = root / "data.new", old = root / "data.old";
  // "data" being present means it is a whole set, old or new, because it only gets that name by a
  // rename or as an empty folder.
  if (present(data_dir)) {
    // A replacement that never swapped, or one that swapped and was cut
    // before it removed the old set.
    if (Status s = wipeTree(next); !s) return Fail(s.error());
    if (Status s = wipeTree(old); !s) return Fail(s.error());
  } else if (!present(old)) {
    // With neither "data" nor "data.old" there is no earlier set to return to, and a lone
    // "data.new" may be half written.
    if (Status s = wipeTree(next); !s) return Fail(s.error());
  } else {
    // Cut between the swap's two moves: the old set is the whole one.
    if (Status s = renameDir(old, data_dir, options); !s) return Fail(s.error());
    if (Status s = wipeTree(next); !s) return Fail(s.error());
  }
  // Changes nothing when "data" is there; on a first start it creates the root too.
  if (Status s = makeDir(data_dir); !s) return Fail(s.error());
  return idb;
}

}  // namespace zelvo::webhost
