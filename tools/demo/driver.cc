/*
 * Sorts a child's output lines into events, the one awaited reply and strays, with ReadOne as the
 * single place where lines are taken in. Nothing reads in the background: the event list grows
 * only while some method here is reading. Events are not removed, so AwaitEvent and Count look at
 * the whole history, while NextEvent walks it by an index of its own.
 */
#include "demo/driver.h"

namespace zelvo::demo {

bool Driver::ReadOne(Deadline deadline, std::optional<int64_t> awaited) {
  std::optional<std::string> line = process_->ReadLine(deadline);
  if (!line) return false;
  if (Result<Event> event = json::Decode<Event>(*line); event && !event->event.empty()) {
    events_.push_back(std::move(*event));
  } else if (Result<Reply> reply = json::Decode<Reply>(*line); reply && awaited && reply->id == *awaited) {
    reply_ = std::move(*reply);
  } else {
    ++strays_;
  }
  return true;
}

Result<Reply> Driver::AskLine(const std::string& line, int64_t id, Deadline deadline) {
  // A reply kept from before would end the loop at once.
  reply_.reset();
  if (!process_->WriteLine(line)) return Fail(Error::New("the driver is gone"));
  while (!reply_) {
    if (!ReadOne(deadline, id)) return Fail(Error::New("no reply in time"));
  }
  Reply r = std::move(*reply_);
  reply_.reset();
  return r;
}

Result<Reply> Driver::Ask(Command c, Deadline deadline) {
  c.id = next_id_++;
  return AskLine(json::Encode(c), c.id, deadline);
}

Result<Reply> Driver::Call(Command c, Deadline deadline) {
  // Built before the move below, after which c.cmd can no longer be relied on.
  const std::string what = name() + " " + c.cmd;
  Result<Reply> r = Ask(std::move(c), deadline);
  if (!r) return Fail(Error::New(what + ": " + r.error().Message()));
  if (!r->ok) return Fail(Error::New(what + " failed: " + r->error + " " + r->message));
  return r;
}

std::optional<Event> Driver::AwaitEvent(const std::string& event, size_t skip, Deadline deadline) {
  while (true) {
    size_t seen = 0;
    for (const Event& e : events_) {
      // With skip 1 the first match compares 0 and is passed over, the second compares 1 and is
      // returned.
      if (e.event == event && seen++ == skip) return e;
    }
    if (!ReadOne(deadline)) return std::nullopt;
  }
}

std::optional<Event> Driver::NextEvent(Deadline deadline) {
  while (next_event_ == events_.size()) {
    if (!ReadOne(deadline)) return std::nullopt;
  }
  return events_[next_event_++];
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
  // Waiting for c.id keeps the reply to quit from counting as a stray.
  while (ReadOne(end, c.id)) {
  }
  return process_->Stop(grace);
}

}  // namespace zelvo::demo
