// The journal kept in a data folder: mailboxes, messages and file records in
// SQLite ("relay.db", write-ahead log, full sync, so a write that returned
// survives a crash), file bodies as files under "files/". One connection,
// used under the stores' locks; every statement binds its values.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "relay/journal.h"

struct sqlite3;

namespace zelvo::relay {

class SqliteJournal final : public Journal {
 public:
  // Creates the folder, the database and its tables as needed.
  static Result<std::unique_ptr<SqliteJournal>> Open(const std::filesystem::path& folder);
  ~SqliteJournal() override;

  Result<JournalContents> Load() override;
  Status SaveBox(const JournalBox& box) override;
  Status DeleteBox(ByteView addr, int64_t high_water) override;
  Status SaveMessages(const std::vector<JournalMessage>& messages,
                      const std::vector<JournalBox>& boxes) override;
  Status DropMessages(ByteView addr, int64_t upto) override;
  Status DropMessagesBefore(UnixMillis added) override;
  Status ReplaceMessages(const JournalBox& box, const std::vector<JournalMessage>& messages) override;
  Status SaveFile(const JournalFile& file) override;
  Status DeleteFile(const std::string& id) override;
  std::filesystem::path FileFolder() const override { return folder_ / "files"; }

 private:
  SqliteJournal(std::filesystem::path folder, sqlite3* db) : folder_(std::move(folder)), db_(db) {}
  class Statement;
  Status exec(const char* sql);
  Status saveBox(const JournalBox& box);
  // Runs `body` inside one transaction, rolled back when it fails.
  template <class Fn>
  Status transaction(Fn&& body);

  std::filesystem::path folder_;
  sqlite3* db_;
  // Files and mailboxes write from their own locks; SQLite's connection is
  // shared, so each transaction is kept whole under this one.
  std::recursive_mutex mu_;
};

}  // namespace zelvo::relay
