// The lines the headless phone reads and writes: commands, replies, events,
// and the writer that keeps concurrent lines whole.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "engine/engine.h"

namespace zelvo::phone {

struct Command {
  int64_t id = 0;
  std::string cmd;
  std::string name;
  std::string text;
  std::string chat;
  std::string dev;
  std::string file;
  std::string msg;
  std::vector<std::string> members;
  bool ok = false;
  std::string kind;  // a call's kind, "audio" or "video"
  std::string call;  // a call's ID
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &Command::id),           json::F("cmd", &Command::cmd),
                      json::F("name", &Command::name, o),      json::F("text", &Command::text, o),
                      json::F("chat", &Command::chat, o),      json::F("dev", &Command::dev, o),
                      json::F("file", &Command::file, o),      json::F("msg", &Command::msg, o),
                      json::F("members", &Command::members, o), json::F("ok", &Command::ok, o),
                      json::F("kind", &Command::kind, o),      json::F("call", &Command::call, o)};
  }
};

// One chat line as `read` shows it.
struct Line {
  std::string id;
  std::string text;
  bool mine = false;
  int64_t at = 0;
  std::string from;  // the author's contact ID; "" for the account's own lines
  int64_t state = 0;  // the line's MsgState
  bool seen = false;  // an own line a contact or member has seen
  bool photo = false;
  bool ready = false;  // the photo's bytes are on this device
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &Line::id),       json::F("text", &Line::text),   json::F("mine", &Line::mine),
                      json::F("at", &Line::at),       json::F("from", &Line::from),   json::F("state", &Line::state),
                      json::F("seen", &Line::seen),   json::F("photo", &Line::photo), json::F("ready", &Line::ready)};
  }
};

struct ChatRow {
  std::string chat;
  std::string name;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("chat", &ChatRow::chat), json::F("name", &ChatRow::name)};
  }
};

struct Reply {
  int64_t id = 0;
  bool ok = true;
  std::string error;
  std::string message;
  std::string name;
  int64_t kind = 0;
  int64_t days = 0;
  std::string link;
  std::string contact;
  std::string chat;
  std::vector<ChatRow> chats;
  std::vector<Line> lines;
  std::vector<engine::DeviceInfo> devices;
  std::string call;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &Reply::id),           json::F("ok", &Reply::ok),
                      json::F("error", &Reply::error, o),    json::F("message", &Reply::message, o),
                      json::F("name", &Reply::name, o),      json::F("kind", &Reply::kind, o),
                      json::F("days", &Reply::days, o),      json::F("link", &Reply::link, o),
                      json::F("contact", &Reply::contact, o), json::F("chat", &Reply::chat, o),
                      json::F("chats", &Reply::chats, o),    json::F("lines", &Reply::lines, o),
                      json::F("devices", &Reply::devices, o), json::F("call", &Reply::call, o)};
  }
};

struct Event {
  std::string event;
  std::string chat;
  std::string name;
  int64_t kind = 0;
  std::string link;
  std::string error;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("event", &Event::event),   json::F("chat", &Event::chat, o),
                      json::F("name", &Event::name, o),    json::F("kind", &Event::kind, o),
                      json::F("link", &Event::link, o),    json::F("error", &Event::error, o)};
  }
};

// Lines to stdout come from the command loop and from the engine's tasks;
// each Write puts out one whole line.
class Out {
 public:
  explicit Out(std::ostream& out) : out_(out) {}
  template <class T>
  void Write(const T& v) {
    std::lock_guard lock(mu_);
    out_ << json::Encode(v) << '\n' << std::flush;
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

// The error's text key ("" when it has none).
std::string ErrorKey(const Error& e);

// Marks the reply failed with the error's key and message.
void Failed(Reply& r, const Error& e);

}  // namespace zelvo::phone
