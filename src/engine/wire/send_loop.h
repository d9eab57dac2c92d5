// The send loop: posts the outbox to the relay servers in passes, settles
// each row's result and the state of the line it carries (send.cc).
//
// The lock rule of life/context.h holds: each step takes the engine lock
// itself, never across a relay call, unless its comment says otherwise.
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
#include "engine/wire/send_pass.h"
#include "i18n/text.h"
#include "store/relay_client.h"
#include "store/single_puts.h"

namespace zelvo::engine {

struct Context;

class SendLoop {
 public:
  explicit SendLoop(Context& e) : e_(e) {}
  SendLoop(const SendLoop&) = delete;
  SendLoop& operator=(const SendLoop&) = delete;

  void sendLoop(std::stop_token stop);
  // The send loop's steps (send.cc); each takes mu_ itself, never across a
  // relay call. A pass works on a copy of the outbox and finds rows again
  // by ID.
  SendRound sendOnce(std::stop_token stop, std::vector<Outgoing> rows, store::SinglePuts& singles);
  // Posts one host's rows in batches; gives back the rows left for single
  // puts when the relay has no batch put, and whether the pass must stop.
  std::pair<std::vector<Outgoing>, bool> sendMany(std::stop_token stop, const store::Client& relay,
                                                  std::vector<Outgoing> rows, std::set<std::string>& skip,
                                                  SendRound& round);
  // True when the pass must stop.
  bool sendSingles(std::stop_token stop, const store::Client& relay, const std::vector<Outgoing>& rows,
                   std::set<std::string>& skip, SendRound& round);
  // Settles or notes one row's result; false when the host and the pass
  // must stop.
  bool result(const std::optional<Error>& e, std::set<std::string>& skip, SendRound& round, const Outgoing& r);
  // A held row: 0 released now, 1 still held, 2 its contact is gone.
  int release(Outgoing& r, int64_t now);
  // Removes a row and settles its message: sent once a copy was delivered
  // and no unparked row of it is left (a group message with its first
  // delivery); with `failed` (the row aged out or was too large) and no
  // copy delivered, failed.
  // The outbox is written by writeSettled, once per posted batch.
  void done(bool delivered, const Outgoing& r, bool failed = false);
  // Writes the outbox when rows were settled since it was last written;
  // takes mu_.
  void writeSettled();
  // With mu_ held: a queued line of the chat gets `state`; the chat is
  // written (its error ignored: the next write carries it).
  void setState(const std::string& chat, const std::string& msg, int64_t state);
  // A linked device's phone mailbox reported gone: marked the first time,
  // the relay's word (DeviceDesk::boxGone) once the mark is box_gone_grace
  // old. A copy the mailbox takes clears the mark.
  void phoneBoxGone(const Outgoing& r);

  int64_t phoneGoneAt_ = 0;  // Unix ms; first report of the phone's mailbox gone

 private:
  Context& e_;
};

}  // namespace zelvo::engine
