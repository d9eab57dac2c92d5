// A phone driver process (zelvo-phone, either role) spoken to in its JSON
// lines (the records of phone/wire.h): commands with ids, their replies,
// and the events that come between them, kept in order of arrival.
#pragma once

#include <memory>
#include <optional>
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

  // Sends `c` (its id is set here) and returns the reply as it came, failed
  // or not; an error only when no reply came before `deadline` (its message
  // names neither the driver nor the command).
  Result<Reply> Ask(Command c, Deadline deadline);

  // Writes `line` as it stands, command or not, and returns the reply
  // numbered `id` (0 answers a line the driver could not read); an error
  // when none came before `deadline`. `id` must not be one Ask gives out.
  Result<Reply> AskLine(const std::string& line, int64_t id, Deadline deadline);

  // Reads until an event named `event` beyond the first `skip` of them has
  // come, or `deadline`; the event, or nothing.
  std::optional<Event> AwaitEvent(const std::string& event, size_t skip, Deadline deadline);

  // The first event NextEvent has not given yet, whatever its name (reading
  // until `deadline` for it); nothing when none came.
  std::optional<Event> NextEvent(Deadline deadline);

  // Every event so far, in order of arrival.
  const std::vector<Event>& Events() const { return events_; }

  // How many events named `event` have come so far.
  size_t Count(const std::string& event) const;

  // Lines that were neither an event nor the reply to a command awaited at
  // the time: output a sound driver never gives (the transcript holds them).
  size_t Strays() const { return strays_; }

  // Reads what the driver says until `deadline` or the first line, so a
  // caller that polls waits for news rather than for a fixed time.
  void Listen(Deadline deadline);

  // Asks the driver to quit and waits for it to end; its exit status.
  int Quit(std::chrono::milliseconds grace);

 private:
  // Reads one line: an event joins the list, the reply numbered `awaited`
  // is kept, anything else is a stray. False at `deadline` or the end.
  bool ReadOne(Deadline deadline, std::optional<int64_t> awaited = std::nullopt);

  std::unique_ptr<Process> process_;
  int64_t next_id_ = 1;
  std::vector<Event> events_;
  size_t next_event_ = 0;
  size_t strays_ = 0;
  std::optional<Reply> reply_;
};

}  // namespace zelvo::demo
