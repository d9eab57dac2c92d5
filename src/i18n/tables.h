// The translation tables as the program's side keeps them: for each of the
// 36 languages only the families it words itself (everything but "ui.",
// "inv." and "site." keys), read once from the files "i18n/<code>.json" and
// parsed per language on first use.
//
// Russian is the base language. A translation whose file is missing or
// damaged simply has no table; a missing or damaged Russian table stops the
// process with "i18n: ru.json: " and the reason, since no error could be
// worded without it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"

namespace zelvo::i18n {

// One language's reduced table: key → the entry as it stands in the file (a
// template string or a plural object; anything else is kept and ignored by
// rendering).
using Table = std::map<std::string, json::Value, std::less<>>;

// Reads one table file by its name ("i18n/ru.json"): the file's bytes, or an
// error that says why it cannot be read.
using TableReader = std::function<Result<std::string>(std::string_view name)>;

// True for the keys the program's side keeps: those whose family is not
// "ui", "inv" or "site".
bool EngineKey(std::string_view key);

// The tables behind Render, Has and HasLang. Safe for concurrent use: the
// first Find reads every file once (concurrent first callers wait for it),
// and each language is parsed once under a lock held only for that parse.
class Tables {
 public:
  // Nothing is read until the first Find.
  explicit Tables(TableReader read);
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  // The reduced table of `lang`, or nullptr when the language has none: not
  // one of the 36 codes, or its file is missing or damaged. The table is
  // owned by this object, never changes and lives as long as it. A code
  // outside the 36 is answered without being remembered, so callers that
  // pass codes from outside cannot grow the cache.
  const Table* Find(std::string_view lang);

  // How many languages have been looked up and remembered (at most 36).
  size_t CachedCount() const;

 private:
  void build();

  TableReader read_;
  std::once_flag built_;
  // Code → the reduced table as JSON text; written once under built_.
  std::map<std::string, std::string, std::less<>> reduced_;

  mutable std::mutex mu_;
  // Code → its parsed table, or nullptr when it has none. Entries are never
  // replaced, so the tables they own are read without the lock.
  std::map<std::string, std::unique_ptr<const Table>, std::less<>> cache_;
};

// The tables embedded in the program at build time, read through
// ReadEmbedded. Shared by the whole process.
Tables& DefaultTables();

// Reads a file embedded from web/i18n by its name ("i18n/ru.json").
Result<std::string> ReadEmbedded(std::string_view name);

}  // namespace zelvo::i18n
