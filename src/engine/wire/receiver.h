// The receive path: the loop that long-polls the own mailbox (recv.cc),
// each polled batch applied under the engine lock and acknowledged only
// when every write of it reached the store, the opening of one envelope
// and its one-to-one bodies (recv_env.cc), and received lines and the
// deletion memory (incoming.cc). The receiver owns the marks and held
// writes of the running batch; the record writers of the engine ask it
// whether a batch runs.
//
// The lock rule of life/context.h holds: the loop and take take the engine
// lock themselves, never across a relay call; every other call expects it
// held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/groups/chat.h"
#include "engine/life/host_types.h"
#include "engine/wire/outbox_row.h"
#include "store/relay_client.h"

namespace zelvo::engine {

struct Context;

class Receiver {
 public:
  explicit Receiver(Context& e) : e_(e) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Marks made by the envelopes of one receive batch, for its end.
  struct BatchMarks {
    bool acc = false;            // write the account
    std::vector<Outgoing> rows;  // queued during the batch
    bool pend = false;           // write the pending group queue
    bool oldq = false;           // write the old-peer group queue
    bool drop = false;           // outbox rows changed in place: write the outbox
  };
  // Writes a receive batch holds back until it commits: the preferences
  // once, each changed chat once, then the account once. The account goes
  // last, so its ratchets never reach the store ahead of what the records
  // they opened changed.
  struct HeldWrites {
    bool prefs = false;
    std::set<std::string> chats;
    bool acc = false;
  };
  // How long receive batches held mu_ (for the benchmarks): their count,
  // total and longest hold in nanoseconds. Guarded by mu_.
  struct LockTimes {
    int64_t batches = 0, total_ns = 0, max_ns = 0;
  };
  // The own-device body being applied: its time (Unix ms) and sending
  // device; zero outside.
  struct RxOwn {
    int64_t at = 0;
    core::DevID dev;
  };

  // The long-lived loop; takes mu_ itself.
  void receiveLoop(std::stop_token stop);
  // Takes mu_ itself: whether the own mailbox may be polled.
  bool ensureBox(std::stop_token stop);
  // take applies one polled batch under mu_ with every store write
  // counted: the batch is acknowledged and its callbacks and one notice
  // run (after mu_ is released) only when all of them reached the store;
  // otherwise the cursor stays, the store is frozen, the engine is broken
  // and OnBroken runs once. False when the batch was not taken (broken,
  // closed or failed). The cursor moved is the one of the mailbox `secret`
  // opens: the current one, or a retired one (filed under its hex address,
  // also when a rotation happened while the poll ran); a mailbox already
  // forgotten moves none.
  bool take(std::stop_token stop, const store::Client& relay, const Secret& secret, const store::GetReply& reply);
  // With mu_ held: opens one envelope and applies its body; gives the
  // callback to run after mu_ is released, or none. `held_at` is when a
  // held envelope was first received, 0 for a fresh one.
  std::function<void()> receiveEnv(ByteView env, int64_t held_at);
  // Ends one envelope's batch record: the account, then its outbox rows,
  // then the group queues. With outbox rows the batch's held chats and the
  // account are written first; otherwise the account waits for the commit.
  void recvDone();
  // Writes what the running batch held back (chats, then the account).
  void writeHeld();
  // With mu_ held: outbox rows changed in place are written at once or,
  // during a receive batch, when the envelope ends.
  void markOutbox();

  // oneToOne applies a body of a contact's one-to-one chat and gathers the
  // host callbacks in `later`.
  void oneToOne(core::Contact& c, core::Body& b, bool new_contact, int64_t dropped, bool own_list_held,
                std::vector<std::function<void()>>& later);
  // On a linked device: the body must not reach the chat (hidden, or older
  // than the chat's history on this device).
  bool beforeSince(const core::Contact& c, const core::Body& b) const;

  // Incoming lines and the deletion memory (incoming.cc). addIn adds a
  // received message to `chat`, as a tombstone when its deletion by
  // `author` came first; true only when a new live line was added (the
  // caller may then fetch its media). applyDel deletes `ids` of `author`
  // and remembers the IDs not there yet. The chat is written by the
  // caller; the preferences are written here when the memory changed.
  bool addIn(const std::string& chat, const std::string& author, core::Msg m);
  void applyDel(const std::string& chat, const core::Author& author, const std::string& author_key,
                const std::vector<std::string>& ids);
  void rememberGone(const std::string& key);
  // Forgets entries older than kGoneKeepMs; writes the preferences when
  // any went.
  void pruneGone();

  std::optional<BatchMarks> rq_;
  std::optional<HeldWrites> hw_;  // engaged while take applies a batch
  std::vector<Notice> notes_;     // gathered while a batch runs
  LockTimes batchLock_;
  RxOwn rxOwn_;
  int64_t rxHeld_ = 0;  // first receipt of the held envelope being opened, else 0
  std::optional<std::stop_source> pollEnd_;  // cuts the running poll
  bool boxOK_ = false;
  std::atomic<bool> polled_{false};
  std::atomic<int64_t> nGot_{0};

 private:
  // Waits until box_gone_grace has passed since `since`, or `stop`.
  void waitGone(std::stop_token stop, int64_t since);

  Context& e_;
};

}  // namespace zelvo::engine
