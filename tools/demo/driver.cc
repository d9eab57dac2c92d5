#include "demo/driver.h"

namespace zelvo::demo {

bool Driver::ReadOne(Deadline deadline) {
  std::optional<std::string> line = process_->ReadLine(deadline);
  if (!line) return false;
  // A line that is not of the protocol stays in the transcript only.
  if (Result<Event> event = json::Decode<Event>(*line); event && !event->event.empty()) {
    events_.push_back(std::move(*event));
  } else if (Result<Reply> reply = json::Decode<Reply>(*line); reply && reply->id != 0) {
    reply_ = std::move(*reply);
  }
  return true;
}

Result<Reply> Driver::Call(Command c, Deadline deadline) {
  c.id = next_id_++;
  const std::string what = name() + " " + c.cmd;
  if (!process_->WriteLine(json::Encode(c))) return Fail(Error::New(what + ": the driver is gone"));
  while (true) {
    if (reply_ && reply_->id == c.id) {
      Reply r = std::move(*reply_);
      reply_.reset();
      if (!r.ok) return Fail(Error::New(what + " failed: " + r.error + " " + r.message));
      return r;
    }
    reply_.reset();
    if (!ReadOne(deadline)) return Fail(Error::New(what + ": no reply in time"));
  }
}

std::optional<Event> Driver::AwaitEvent(const std::string& event, size_t skip, Deadline deadline) {
  while (true) {
    size_t seen = 0;
    for (const Event& e : events_) {
      if (e.event == event && seen++ == skip) return e;
    }
    if (!ReadOne(deadline)) return std::nullopt;
  }
}

size_t Driver::Count(const std::string& event) const {
  size_t n = 0;
  for (const Event& e : events_) n += e.event == event ? 1 : 0;
  return n;
}

void Driver::Listen(Deadline deadline) { ReadOne(deadline); }

int Driver::Quit(std::chrono::milliseconds grace) {
  Command c{.cmd = "quit"};
  c.id = next_id_++;
  process_->WriteLine(json::Encode(c));
  // Everything it still says goes to the transcript and the event list.
  const Deadline end = In(grace);
  while (ReadOne(end)) {
  }
  return process_->Stop(grace);
}

}  // namespace zelvo::demo
