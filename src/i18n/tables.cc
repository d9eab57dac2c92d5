#include "i18n/tables.h"

#include <optional>
#include <utility>

#include "base/fatal.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "i18n/embedded_files.h"
#include "i18n/langs.h"

namespace zelvo::i18n {
namespace {

// Without the base table no error could be worded, so this is not a failure
// to report but the end of the process.
[[noreturn]] void baseTableBroken(const std::string& why) { Fatal("i18n: ru.json: " + why); }

// The members of a table file that the program keeps, written back as one
// compact JSON object.
Result<std::string> reduceTree(std::string_view file) {
  Result<json::Value> doc = json::Parse(file);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error::New("json: want object, got " + std::string(doc->TypeName())));
  json::Value::Object kept;
  for (json::Member& m : doc->as_object()) {
    if (EngineKey(m.name)) kept.push_back(std::move(m));
  }
  return json::Serialize(json::Value(std::move(kept)));
}

// The same members read one by one, each value copied as it stands in the
// file, without building the tree: every process words its first text
// through here, and the pages' families are most of each file. Nothing
// when the file does not read so; reduceTree then says why.
std::optional<std::string> reduceMembers(std::string_view file) {
  json::Reader r(file);
  r.SkipBom();
  if (!r.Open('{')) return std::nullopt;
  std::string kept = "{";
  std::string_view name;
  std::string_view text;
  int more;
  for (bool first = true; (more = r.NextMember(first, name)) == 1; first = false) {
    const bool keep = EngineKey(name);
    if (keep) {
      if (kept.size() > 1) kept += ',';
      json::AppendQuoted(kept, name);
      kept += ':';
    }
    r.SkipSpace();
    const size_t start = r.Offset();
    if (!(r.At() == '"' ? r.Str(text) : r.Skip())) return std::nullopt;
    if (keep) kept.append(file.substr(start, r.Offset() - start));
  }
  if (more != 0 || !r.Finish()) return std::nullopt;
  kept += '}';
  return kept;
}

Result<std::string> reduce(std::string_view file) {
  if (std::optional<std::string> kept = reduceMembers(file)) return std::move(*kept);
  return reduceTree(file);
}

}  // namespace

bool EngineKey(std::string_view key) {
  return !key.starts_with("ui.") && !key.starts_with("inv.") && !key.starts_with("site.");
}

Tables::Tables(TableReader read) : read_(std::move(read)) {}

void Tables::build() {
  for (std::string_view code : kLangCodes) {
    std::string name = "i18n/" + std::string(code) + ".json";
    Result<std::string> file = read_(name);
    Result<std::string> reduced = file ? reduce(*file) : Result<std::string>(Fail(file.error()));
    if (!reduced) {
      if (code == "ru") baseTableBroken(reduced.error().Message());
      continue;  // a translation without a usable file has no table
    }
    reduced_.emplace(code, std::move(*reduced));
  }
}

const Table* Tables::Find(std::string_view lang) {
  std::call_once(built_, [this] { build(); });
  if (!IsLang(lang)) return nullptr;

  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = cache_.find(lang); it != cache_.end()) return it->second.get();

  std::unique_ptr<Table> table;
  if (auto it = reduced_.find(lang); it != reduced_.end()) {
    // The reduced copy was written from a parsed object, so it parses again.
    Result<json::Value> doc = json::Parse(it->second);
    if (doc && doc->is_object()) {
      table = std::make_unique<Table>();
      for (json::Member& m : doc->as_object()) table->insert_or_assign(std::move(m.name), std::move(m.value));
    }
  }
  const Table* found = table.get();
  cache_.emplace(std::string(lang), std::move(table));
  return found;
}

size_t Tables::CachedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cache_.size();
}

Tables& DefaultTables() {
  // Never destroyed: texts may still be worded while the process exits.
  static Tables* tables = new Tables(ReadEmbedded);
  return *tables;
}

Result<std::string> ReadEmbedded(std::string_view name) {
  for (const EmbeddedFile& f : EmbeddedFiles()) {
    if (f.name == name) return std::string(f.bytes);
  }
  return Fail(Error::New("open " + std::string(name) + ": file does not exist"));
}

}  // namespace zelvo::i18n
