// A phone driver process (zelvo-phone, either role) spoken to in its JSON
// lines (the records of phone/wire.h): commands with ids, their replies,
// and the events that come between them, kept in order of arrival.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "demo/process.h"
#include "phone/wire.h"

namespace zelvo::demo {

using phone::ChatRow;
using phone::Command;
using phone::Event;
using phone::Line;
using phone::Reply;

class Driver {
 public:
  explicit Driver(std::unique_ptr<Process> process) : process_(std::move(process)) {}

  Process& process() { return *process_; }
  const std::string& name() const { return process_->name(); }

  // Sends `c` (its id is set here) and returns the reply; an error when no
  // reply came before `deadline` or the reply failed (the error's key and
  // text in the message).
  Result<Reply> Call(Command c, Deadline deadline);

  // Reads until an event named `event` beyond the first `skip` of them has
  // come, or `deadline`; the event, or nothing.
  std::optional<Event> AwaitEvent(const std::string& event, size_t skip, Deadline deadline);

  // How many events named `event` have come so far.
  size_t Count(const std::string& event) const;

  // Reads what the driver says until `deadline` or the first line, so a
  // caller that polls waits for news rather than for a fixed time.
  void Listen(Deadline deadline);

  // Asks the driver to quit and waits for it to end; its exit status.
  int Quit(std::chrono::milliseconds grace);

 private:
  bool ReadOne(Deadline deadline);

  std::unique_ptr<Process> process_;
  int64_t next_id_ = 1;
  std::vector<Event> events_;
  std::optional<Reply> reply_;
};

}  // namespace zelvo::demo
