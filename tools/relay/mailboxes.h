// The relay's mailboxes: envelopes wait in a mailbox, numbered in arrival
// order, until the owner acknowledges them. Anyone holding a mailbox's
// address may put into it; only the holder of its secret reads, acknowledges
// and closes it (the HTTP layer turns secrets into addresses).
//
// Sequence numbers are per mailbox and strictly increasing; a new mailbox
// starts above every number the relay ever handed out, so a mailbox closed
// and opened again never repeats one. A reader blocked in Read wakes at once
// when a put reaches its mailbox or the mailbox is closed.
//
// Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/wake_signal.h"
#include "relay/journal.h"
#include "relay/rate_limit.h"

namespace zelvo::relay {

// The only envelope sizes the program sends.
bool AcceptedEnvelopeSize(size_t size);

struct MailboxLimits {
  int64_t retention_ms = 30LL * 24 * 3600 * 1000;        // un-acked messages
  int64_t invite_lifetime_ms = 30LL * 24 * 3600 * 1000;  // invite boxes, from the last open
  size_t max_reply_messages = 256;
  size_t max_reply_bytes = 16 << 20;
  size_t max_queued_messages = 100'000;  // per mailbox
  size_t max_queued_bytes = size_t{1} << 30;
  RateLimit put_rate{.per_second = 50, .burst = 2000};  // per mailbox
};

enum class BoxStatus {
  kOk,
  kNoBox,      // no such mailbox
  kBadSize,    // the envelope's size is not accepted
  kRate,       // the mailbox takes puts too fast; see retry_after
  kFull,       // the mailbox holds as much as it may; see retry_after
  kStorage,    // the journal failed; nothing changed
};

struct Packet {
  int64_t id = 0;
  Bytes data;
  bool operator==(const Packet&) const = default;
};

struct PutOutcome {
  BoxStatus status = BoxStatus::kOk;
  int64_t id = 0;           // the number given, when stored
  int64_t retry_after = 0;  // seconds, for kRate and kFull
};

struct PutRequest {
  Bytes addr;
  Bytes data;
};

struct ReadOutcome {
  BoxStatus status = BoxStatus::kOk;
  std::vector<Packet> msgs;
  int64_t last = 0;  // highest id returned, or `after` when none
};

class Mailboxes {
 public:
  // `journal` may be null (memory only); both must outlive this object.
  Mailboxes(const Clock& clock, Journal* journal, MailboxLimits limits);
  Mailboxes(const Mailboxes&) = delete;
  Mailboxes& operator=(const Mailboxes&) = delete;

  // Takes what a journal held at start.
  void Restore(const JournalContents& contents);

  // Opens the mailbox or keeps the one there (its messages and numbering);
  // an invite box's lifetime starts again. Opening an invite box as a
  // regular one makes it regular; the reverse keeps it regular.
  BoxStatus Open(ByteView addr, BoxKind kind);

  // Stores one envelope and wakes the mailbox's readers.
  PutOutcome Put(ByteView addr, ByteView data);
  // Puts each item in order, as Put would, journaling them together.
  std::vector<PutOutcome> PutMany(const std::vector<PutRequest>& items);

  // The un-acknowledged messages numbered above `after`, ascending, up to
  // the reply limits. When there are none and `hold` is positive, waits up
  // to `hold` for one to arrive (or `stop`), then answers with what is there.
  ReadOutcome Read(ByteView addr, int64_t after, std::chrono::milliseconds hold,
                   std::stop_token stop);

  // Drops every message numbered up to `upto`.
  BoxStatus Ack(ByteView addr, int64_t upto);

  // Deletes the mailbox and its messages; blocked readers get kNoBox.
  BoxStatus Close(ByteView addr);

  // Drops messages past retention and invite boxes past their lifetime.
  void Sweep();

  // For tests: renumbers the mailbox's messages from 1 and continues after
  // them, as a relay that lost its counters would.
  BoxStatus Renumber(ByteView addr);

  bool Exists(ByteView addr) const;
  // The mailbox's waiting messages, or nullopt when there is no mailbox.
  std::optional<std::vector<Packet>> Contents(ByteView addr) const;
  // How many messages wait in the mailbox, or nullopt when there is no
  // mailbox; copies nothing, so it may be asked often.
  std::optional<size_t> Waiting(ByteView addr) const;
  // The number of every mailbox's waiting messages and their bytes.
  size_t QueuedMessages() const;

 private:
  struct Stored {
    int64_t id;
    UnixMillis added;
    Bytes data;
  };
  struct Box {
    BoxKind kind = BoxKind::kRegular;
    int64_t next_id = 1;
    UnixMillis expires;
    std::deque<Stored> msgs;
    size_t bytes = 0;
    TokenBucket bucket;
    WakeSignal signal;
  };
  using BoxPtr = std::shared_ptr<Box>;

  static std::string key(ByteView addr) { return AsString(addr); }
  BoxPtr find(ByteView addr) const;  // Requires: mu_ is held.
  JournalBox journalBox(const std::string& key, const Box& box) const;
  // Checks one put and, when it may go in, appends it; Requires: mu_ is held.
  PutOutcome admit(ByteView addr, ByteView data, std::vector<JournalMessage>& added,
                   std::vector<std::pair<std::string, BoxPtr>>& touched);
  void rollback(const std::vector<JournalMessage>& added);  // Requires: mu_ is held.

  const Clock& clock_;
  Journal* journal_;
  MailboxLimits limits_;

  mutable std::mutex mu_;
  std::unordered_map<std::string, BoxPtr> boxes_;
  int64_t high_water_ = 0;
};

}  // namespace zelvo::relay
