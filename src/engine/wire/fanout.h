// Fan-out and the outbox (outbox.cc): bodies sealed for each device of a
// contact or of the account, and the rows that wait for the send loop.
// The fan-out owns the outbox rows.
//
// Every call expects the engine lock held (see life/context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/groups/chat.h"
#include "core/groups/group.h"
#include "engine/wire/outbox_row.h"
#include "i18n/text.h"

namespace zelvo::engine {

struct Context;

class Fanout {
 public:
  explicit Fanout(Context& e) : e_(e) {}
  Fanout(const Fanout&) = delete;
  Fanout& operator=(const Fanout&) = delete;

  // Fan-out (outbox.cc); the caller holds mu_. A body leaves for a contact
  // through enqueueTo (every target device), enqueue (no chat, no message)
  // or enqueueDev (one device), and for the account's own other devices
  // through toOwnUntil. Each seals one envelope per device and queues one
  // row per envelope; a device without a route or whose sealing fails is
  // skipped, and only when no device got a row does the call fail, with
  // the first such error. Errors: err.core.notPrimary for a handshake or
  // introduction kind on a linked device; err.fanout.phoneOnly for a
  // contact without a target; err.core.noDevice for enqueueDev to a device
  // that is no target; err.send.afterSeal joined with the store's error
  // when the sealed rows could not be queued. `until` is the rows' expiry
  // in Unix ms, 0 for none.
  Result<std::vector<core::DevID>> targets(const core::Contact& c, const core::Body& b) const;
  Status writable(const core::Contact& c) const;
  Result<std::vector<Outgoing>> sealFor(core::Contact& c, const std::vector<core::DevID>& devs, std::string_view chat,
                                        std::string_view msg, const core::Body& b, int64_t until);
  // Queues rows: during a receive batch into the batch, else the account is
  // written first (its failure drops the rows), then the outbox (its
  // failure keeps them in memory), then the send loop is woken. `changed`:
  // the one contact changed since the account was last written (the
  // account is then written with that contact alone encoded afresh), or
  // null.
  Status queueOut(std::vector<Outgoing> rows, const core::Contact* changed = nullptr);
  Status saveOutbox();
  Status enqueueTo(core::Contact& c, std::string_view chat, std::string_view msg, const core::Body& b,
                   int64_t until);
  Status enqueue(core::Contact& c, const core::Body& b, int64_t until);
  // enqueueTo without chat or expiry for a step that changed no contact
  // but `c` since the account was last written (what the user sends to a
  // contact, OwnSync::sendAll): the account write encodes `c` alone afresh
  // (Records::writeAccAfter).
  Status enqueueSent(core::Contact& c, std::string_view msg, const core::Body& b);
  Status enqueueDev(core::Contact& c, core::DevID dev, int64_t until, const core::Body& b);
  Status toOwnUntil(int64_t until, const core::Body& b);
  Status sealAndQueue(core::Contact& c, const std::vector<core::DevID>& devs, std::string_view chat,
                      std::string_view msg, const core::Body& b, int64_t until, bool only_c = false);
  // Outbox rows queued so far, in memory or in the running batch: tells a
  // failed queueing that left rows behind from one that queued nothing.
  size_t queuedRows() const;

  std::vector<Outgoing> out_;
  bool outLag_ = false;  // rows settled in memory, not yet in the stored outbox

 private:
  Context& e_;
};

}  // namespace zelvo::engine
