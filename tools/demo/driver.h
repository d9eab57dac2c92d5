// A phone driver process (zelvo-phone, either role) spoken to in its JSON
// lines: commands with ids, their replies, and the events that come
// between them, kept in order of arrival.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "demo/process.h"

namespace zelvo::demo {

struct Command {
  int64_t id = 0;
  std::string cmd;
  std::string name;
  std::string text;
  std::string chat;
  std::string dev;
  std::string msg;
  std::string file;
  std::vector<std::string> members;
  bool ok = false;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &Command::id),          json::F("cmd", &Command::cmd),
                      json::F("name", &Command::name, o),   json::F("text", &Command::text, o),
                      json::F("chat", &Command::chat, o),   json::F("dev", &Command::dev, o),
                      json::F("msg", &Command::msg, o),     json::F("file", &Command::file, o),
                      json::F("members", &Command::members, o), json::F("ok", &Command::ok, o)};
  }
};

struct ChatLine {
  std::string id;
  std::string text;
  bool mine = false;
  int64_t at = 0;
  std::string from;
  int64_t state = 0;
  bool seen = false;
  bool photo = false;
  bool ready = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &ChatLine::id),       json::F("text", &ChatLine::text),
                      json::F("mine", &ChatLine::mine),   json::F("at", &ChatLine::at),
                      json::F("from", &ChatLine::from),   json::F("state", &ChatLine::state),
                      json::F("seen", &ChatLine::seen),   json::F("photo", &ChatLine::photo),
                      json::F("ready", &ChatLine::ready)};
  }
};

struct ChatRow {
  std::string chat;
  std::string name;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("chat", &ChatRow::chat), json::F("name", &ChatRow::name)};
  }
};

struct DeviceRow {
  std::string ID;
  std::string Name;
  int64_t Kind = 0;
  bool This = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ID", &DeviceRow::ID), json::F("Name", &DeviceRow::Name),
                      json::F("Kind", &DeviceRow::Kind), json::F("This", &DeviceRow::This)};
  }
};

// One line from a driver: a reply (id set) or an event.
struct Said {
  std::string event;
  int64_t id = 0;
  bool ok = false;
  std::string error;
  std::string message;
  std::string name;
  std::string link;
  std::string contact;
  std::string chat;
  std::vector<ChatRow> chats;
  std::vector<ChatLine> lines;
  std::vector<DeviceRow> devices;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("event", &Said::event),     json::F("id", &Said::id),
                      json::F("ok", &Said::ok),           json::F("error", &Said::error),
                      json::F("message", &Said::message), json::F("name", &Said::name),
                      json::F("link", &Said::link),       json::F("contact", &Said::contact),
                      json::F("chat", &Said::chat),       json::F("chats", &Said::chats),
                      json::F("lines", &Said::lines),     json::F("devices", &Said::devices)};
  }
};

class Driver {
 public:
  explicit Driver(std::unique_ptr<Process> process) : process_(std::move(process)) {}

  Process& process() { return *process_; }
  const std::string& name() const { return process_->name(); }

  // Sends `c` (its id is set here) and returns the reply; an error when no
  // reply came before `deadline` or the reply failed (the error's key and
  // text in the message).
  Result<Said> Call(Command c, Deadline deadline);

  // Reads until an event named `event` beyond the first `skip` of them has
  // come, or `deadline`; the event, or nothing.
  std::optional<Said> AwaitEvent(const std::string& event, size_t skip, Deadline deadline);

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
  std::vector<Said> events_;
  std::optional<Said> reply_;
};

}  // namespace zelvo::demo
