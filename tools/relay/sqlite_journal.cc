/*
 * Keeps mailboxes, messages, file records and one high-water number in a single SQLite connection.
 * Open prepares the folder, connection and tables before it hands the journal out, and Load reads
 * all the tables back into one JournalContents. Writes of a single statement take the mutex and
 * commit by themselves; writes that must land together run as a body inside transaction(). Values
 * reach SQL through Statement, while exec() runs fixed text, and a failure comes back as an error
 * carrying SQLite's own message.
 */
#include "relay/sqlite_journal.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace zelvo::relay {

namespace {

// sqlite3_errmsg speaks of the connection's most recent call, so this must run before anything
// else uses `db`.
Error SqlError(sqlite3* db, std::string_view what) {
  return Error::New("relay: " + std::string(what) + ": " + sqlite3_errmsg(db));
}

// IF NOT EXISTS lets this run at every open. WITHOUT ROWID stores messages in (addr, id) order, so
// one box's rows lie together; the index on `added` serves DropMessagesBefore, which has no
// address to search by.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS boxes (
  addr BLOB PRIMARY KEY, kind INTEGER NOT NULL, next_id INTEGER NOT NULL,
  expires INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS messages (
  addr BLOB NOT NULL, id INTEGER NOT NULL, data BLOB NOT NULL, added INTEGER NOT NULL,
  PRIMARY KEY (addr, id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS messages_added ON messages (added);
CREATE TABLE IF NOT EXISTS files (
  id TEXT PRIMARY KEY, size INTEGER NOT NULL, remaining INTEGER NOT NULL,
  downloads INTEGER NOT NULL, expires INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
)sql";

}  // namespace

// A prepared statement whose values are bound by position.
class SqliteJournal::Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // A failed prepare leaves the statement null. Every Bind then does nothing, so a chained call
    // still reaches Run, which reports the prepare error.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, ByteView b) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not outlive this
    // call. Bind positions count from 1, column reads from 0.
    if (stmt_) sqlite3_bind_blob64(stmt_, i, b.data(), b.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, const std::string& s) {
    if (stmt_) sqlite3_bind_text64(stmt_, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }

  // Runs a statement that returns no rows.
  Status Run() {
    if (!stmt_) return Fail(SqlError(db_, "prepare"));
    int rc = sqlite3_step(stmt_);
    // The reset allows the next round of Bind and Run on the same statement, as SaveMessages does.
    // After a failed step it returns that step's error again, so SqlError still finds the right
    // message.
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) return Fail(SqlError(db_, "write"));
    return {};
  }
  // Steps to the next row; false at the end or on an error (see ok()).
  bool Next() {
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // SQLITE_DONE is the ordinary end of the rows; any other code is remembered, since the false
    // returned here looks the same for both.
    failed_ = rc != SQLITE_DONE;
    return false;
  }
  bool ok() const { return stmt_ && !failed_; }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  Bytes Blob(int col) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    // A zero-length blob is read as a null pointer with a count of 0, which gives empty Bytes.
    return Bytes(p, p + sqlite3_column_bytes(stmt_, col));
  }
  std::string Text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

Result<std::unique_ptr<SqliteJournal>> SqliteJournal::Open(const std::filesystem::path& folder) {
  std::error_code ec;
  // One call makes both `folder` and "files" under it; folders that already exist are no error.
  std::filesystem::create_directories(folder / "files", ec);
  if (ec) return Fail(Error::New("relay: cannot create " + (folder / "files").string() + ": " + ec.message()));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2((folder / "relay.db").c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message and has to be closed, so the
    // error is built first.
    Error e = SqlError(db, "open " + (folder / "relay.db").string());
    sqlite3_close(db);
    return Fail(e);
  }
  // From here the journal owns `db`: an early return from the loop below closes it through the
  // destructor.
  std::unique_ptr<SqliteJournal> j(new SqliteJournal(folder, db));
  // A lock held by another connection is waited for up to 5 seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(db, 5000);
  // The synchronous setting belongs to the connection and is not stored in the database, so it
  // must be set at each open.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kSchema}) {
    if (Status s = j->exec(sql); !s) return Fail(s.error());
  }
  return j;
}

// sqlite3_close refuses while statements are unfinalized; each Statement here is local to one
// call, so none is left by now.
SqliteJournal::~SqliteJournal() { sqlite3_close(db_); }

Status SqliteJournal::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : "unknown";
    sqlite3_free(msg);
    return Fail(Error::New("relay: sqlite: " + text));
  }
  return {};
}

// IMMEDIATE takes the write lock at once, so a busy database fails before `body` has done
// anything. `body` must not call transaction() again: the recursive mutex would let it in, but
// SQLite refuses a BEGIN inside a transaction.
template <class Fn>
Status SqliteJournal::transaction(Fn&& body) {
  std::lock_guard lock(mu_);
  if (Status s = exec("BEGIN IMMEDIATE"); !s) return s;
  Status s = body();
  if (s) s = exec("COMMIT");
  // This also covers a COMMIT that failed and left the transaction open. Its own result is dropped
  // so that the caller sees the first error.
  if (!s) (void)exec("ROLLBACK");
  return s;
}

Result<JournalContents> SqliteJournal::Load() {
  std::lock_guard lock(mu_);
  JournalContents out;
  Statement boxes(db_, "SELECT addr, kind, next_id, expires FROM boxes");
  while (boxes.Next()) {
    out.boxes.push_back({boxes.Blob(0), static_cast<BoxKind>(boxes.Int(1)), boxes.Int(2),
                         UnixMillis(boxes.Int(3))});
  }
  Statement msgs(db_, "SELECT addr, id, data, added FROM messages ORDER BY addr, id");
  while (msgs.Next()) {
    out.messages.push_back({msgs.Blob(0), msgs.Int(1), msgs.Blob(2), UnixMillis(msgs.Int(3))});
  }
  Statement files(db_, "SELECT id, size, remaining, downloads, expires FROM files");
  while (files.Next()) {
    out.files.push_back({files.Text(0), files.Int(1), files.Int(2), files.Int(3), UnixMillis(files.Int(4))});
  }
  Statement meta(db_, "SELECT value FROM meta WHERE name = 'high_water'");
  // The row is first written by DeleteBox; without it `high_water` keeps its default.
  if (meta.Next()) out.high_water = meta.Int(0);
  // An error ends a loop just as the last row does, so only this check keeps a partly read journal
  // from being returned as whole.
  if (!boxes.ok() || !msgs.ok() || !files.ok() || !meta.ok()) return Fail(SqlError(db_, "load"));
  return out;
}

// Takes no lock: the caller holds `mu_`, either directly or through transaction(). A row with the
// same address is replaced.
Status SqliteJournal::saveBox(const JournalBox& box) {
  return Statement(db_, "INSERT OR REPLACE INTO boxes (addr, kind, next_id, expires) VALUES (?, ?, ?, ?)")
      .Bind(1, box.addr)
      .Bind(2, static_cast<int64_t>(box.kind))
      .Bind(3, box.next_id)
      .Bind(4, box.expires.count())
      .Run();
}

Status SqliteJournal::SaveBox(const JournalBox& box) {
  std::lock_guard lock(mu_);
  return saveBox(box);
}

Status SqliteJournal::DeleteBox(ByteView addr, int64_t high_water) {
  return transaction([&]() -> Status {
    if (Status s = Statement(db_, "DELETE FROM messages WHERE addr = ?").Bind(1, addr).Run(); !s) return s;
    if (Status s = Statement(db_, "DELETE FROM boxes WHERE addr = ?").Bind(1, addr).Run(); !s) return s;
    // The stored number never goes down: with 40 stored, 25 leaves 40 and 55 makes it 55. It
    // shares the transaction with the deletes, so a box cannot vanish without its number being
    // recorded.
    return Statement(db_,
                     "INSERT INTO meta (name, value) VALUES ('high_water', ?) "
                     "ON CONFLICT (name) DO UPDATE SET value = max(value, excluded.value)")
        .Bind(1, high_water)
        .Run();
  });
}

Status SqliteJournal::SaveMessages(const std::vector<JournalMessage>& messages,
                                   const std::vector<JournalBox>& boxes) {
  return transaction([&]() -> Status {
    // Plain INSERT: a repeated (addr, id) fails, and the rollback then drops the whole batch,
    // boxes included.
    Statement put(db_, "INSERT INTO messages (addr, id, data, added) VALUES (?, ?, ?, ?)");
    for (const JournalMessage& m : messages) {
      if (Status s = put.Bind(1, m.addr).Bind(2, m.id).Bind(3, m.data).Bind(4, m.added.count()).Run(); !s) {
        return s;
      }
    }
    for (const JournalBox& b : boxes) {
      if (Status s = saveBox(b); !s) return s;
    }
    return {};
  });
}

Status SqliteJournal::DropMessages(ByteView addr, int64_t upto) {
  std::lock_guard lock(mu_);
  // `upto` is included: with ids 5 to 9, an `upto` of 7 leaves 8 and 9. Matching no row is still a
  // success.
  return Statement(db_, "DELETE FROM messages WHERE addr = ? AND id <= ?").Bind(1, addr).Bind(2, upto).Run();
}

Status SqliteJournal::DropMessagesBefore(UnixMillis added) {
  std::lock_guard lock(mu_);
  // Covers all boxes. A message added exactly at `added` stays.
  return Statement(db_, "DELETE FROM messages WHERE added < ?").Bind(1, added.count()).Run();
}

Status SqliteJournal::ReplaceMessages(const JournalBox& box, const std::vector<JournalMessage>& messages) {
  return transaction([&]() -> Status {
    // The old rows go first, so the new messages may reuse their ids without a key conflict.
    if (Status s = Statement(db_, "DELETE FROM messages WHERE addr = ?").Bind(1, box.addr).Run(); !s) return s;
    Statement put(db_, "INSERT INTO messages (addr, id, data, added) VALUES (?, ?, ?, ?)");
    for (const JournalMessage& m : messages) {
      if (Status s = put.Bind(1, m.addr).Bind(2, m.id).Bind(3, m.data).Bind(4, m.added.count()).Run(); !s) {
        return s;
      }
    }
    return saveBox(box);
  });
}

Status SqliteJournal::SaveFile(const JournalFile& f) {
  std::lock_guard lock(mu_);
  return Statement(db_,
                   "INSERT OR REPLACE INTO files (id, size, remaining, downloads, expires) "
                   "VALUES (?, ?, ?, ?, ?)")
      .Bind(1, f.id)
      .Bind(2, f.size)
      .Bind(3, f.remaining)
      .Bind(4, f.downloads)
      .Bind(5, f.expires.count())
      .Run();
}

Status SqliteJournal::DeleteFile(const std::string& id) {
  std::lock_guard lock(mu_);
  // Removes the record only; the file's body under "files/" is not touched here.
  return Statement(db_, "DELETE FROM files WHERE id = ?").Bind(1, id).Run();
}

}  // namespace zelvo::relay
