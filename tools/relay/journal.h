// Where the relay keeps what it has accepted so that a restart loses none
// of it. The stores call a Journal with their own lock held, before they
// answer, and treat a failed write as a failed request. Without --data the
// relay runs with no journal and keeps everything in memory only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"

namespace zelvo::relay {

enum class BoxKind : int { kRegular = 0, kInvite = 1 };

struct JournalBox {
  Bytes addr;
  BoxKind kind = BoxKind::kRegular;
  int64_t next_id = 1;
  UnixMillis expires;  // zero: lives until closed
};

struct JournalMessage {
  Bytes addr;
  int64_t id = 0;
  Bytes data;
  UnixMillis added;
};

struct JournalFile {
  std::string id;
  int64_t size = 0;
  int64_t remaining = 0;  // downloads still allowed
  int64_t downloads = 0;  // completed downloads so far
  UnixMillis expires;
};

// Everything a journal held when the relay started.
struct JournalContents {
  std::vector<JournalBox> boxes;
  std::vector<JournalMessage> messages;  // in (addr, id) order
  std::vector<JournalFile> files;
  int64_t high_water = 0;  // the highest sequence number ever handed out
};

class Journal {
 public:
  virtual ~Journal() = default;

  virtual Result<JournalContents> Load() = 0;

  virtual Status SaveBox(const JournalBox& box) = 0;
  // Deletes the box and its messages and raises the high-water mark to
  // `high_water` so that a later box never reuses its numbers.
  virtual Status DeleteBox(ByteView addr, int64_t high_water) = 0;
  // Adds messages and the box's new next_id in one transaction.
  virtual Status SaveMessages(const std::vector<JournalMessage>& messages,
                              const std::vector<JournalBox>& boxes) = 0;
  virtual Status DropMessages(ByteView addr, int64_t upto) = 0;
  virtual Status DropMessagesBefore(UnixMillis added) = 0;
  // Replaces every message of the box (used when a box is renumbered).
  virtual Status ReplaceMessages(const JournalBox& box,
                                 const std::vector<JournalMessage>& messages) = 0;

  virtual Status SaveFile(const JournalFile& file) = 0;
  virtual Status DeleteFile(const std::string& id) = 0;

  // The folder that holds file bodies, one file per ID.
  virtual std::filesystem::path FileFolder() const = 0;
};

}  // namespace zelvo::relay
