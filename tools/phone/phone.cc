#include "phone/phone.h"

#include <filesystem>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>

#include "base/clock.h"
#include "base/json.h"
#include "engine/engine.h"
#include "i18n/err.h"
#include "phone/key_vault.h"
#include "store/file_disk.h"

namespace zelvo::phone {
namespace {

struct Command {
  int64_t id = 0;
  std::string cmd;
  std::string name;
  std::string text;
  std::string chat;
  std::string dev;
  bool ok = false;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &Command::id),      json::F("cmd", &Command::cmd),
                      json::F("name", &Command::name, o), json::F("text", &Command::text, o),
                      json::F("chat", &Command::chat, o), json::F("dev", &Command::dev, o),
                      json::F("ok", &Command::ok, o)};
  }
};

struct Line {
  std::string id;
  std::string text;
  bool mine = false;
  int64_t at = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &Line::id), json::F("text", &Line::text), json::F("mine", &Line::mine),
                      json::F("at", &Line::at)};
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
  std::vector<ChatRow> chats;
  std::vector<Line> lines;
  std::vector<engine::DeviceInfo> devices;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &Reply::id),           json::F("ok", &Reply::ok),
                      json::F("error", &Reply::error, o),    json::F("message", &Reply::message, o),
                      json::F("name", &Reply::name, o),      json::F("kind", &Reply::kind, o),
                      json::F("days", &Reply::days, o),      json::F("link", &Reply::link, o),
                      json::F("contact", &Reply::contact, o), json::F("chats", &Reply::chats, o),
                      json::F("lines", &Reply::lines, o),    json::F("devices", &Reply::devices, o)};
  }
};

struct Event {
  std::string event;
  std::string chat;
  std::string name;
  int64_t kind = 0;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("event", &Event::event), json::F("chat", &Event::chat, o),
                      json::F("name", &Event::name, o), json::F("kind", &Event::kind, o)};
  }
};

// Lines to stdout come from the reader and from the engine's tasks.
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

void Failed(Reply& r, const Error& e) {
  r.ok = false;
  std::optional<i18n::Text> coded = i18n::Code(e);
  r.error = coded ? coded->k : "";
  r.message = e.Message();
}

void FromStatus(Reply& r, const Status& s) {
  if (!s) Failed(r, s.error());
}

// Carries out one command; false for "quit".
bool Do(engine::Engine& e, const Command& c, Reply& r, Out& out) {
  if (c.cmd == "quit") return false;
  if (c.cmd == "create") {
    FromStatus(r, e.SetName(c.name));
  } else if (c.cmd == "invite") {
    Result<std::string> link = e.NewInvite(false);
    if (link) r.link = *link;
    else Failed(r, link.error());
  } else if (c.cmd == "accept") {
    Result<engine::Contact> got = e.AcceptInvite(c.text, false);
    if (got) {
      r.contact = got->ID;
      r.name = got->Name;
    } else {
      Failed(r, got.error());
    }
  } else if (c.cmd == "scan") {
    Result<engine::LinkAsk> ask = e.LinkScan(c.text);
    if (ask) {
      out.Write(Event{.event = "link", .name = ask->Name, .kind = ask->Kind});
      r.name = ask->Name;
      r.kind = ask->Kind;
    } else {
      Failed(r, ask.error());
    }
  } else if (c.cmd == "allow") {
    Status s = e.LinkAllow(c.ok);
    if (c.ok) FromStatus(r, s);
    if (c.ok && s) r.days = e.LinkDays();
  } else if (c.cmd == "send") {
    FromStatus(r, e.SendText(c.chat, c.text));
  } else if (c.cmd == "chats") {
    for (const engine::HomeItem& item : e.Home("all").Items) r.chats.push_back({item.Chat, item.Name});
  } else if (c.cmd == "read") {
    for (const core::Msg& m : e.Messages(c.chat)) r.lines.push_back({m.ID, m.Text, m.Mine, m.At});
  } else if (c.cmd == "devices") {
    r.devices = e.Devices();
  } else if (c.cmd == "unlink") {
    Result<core::DevID> id = core::DevID::FromText(c.dev);
    if (id) FromStatus(r, e.Unlink(*id));
    else Failed(r, id.error());
  } else {
    Failed(r, Error::New("unknown command: " + c.cmd));
  }
  return true;
}

}  // namespace

int RunPhone(const PhoneConfig& config, std::istream& in, std::ostream& out_stream, std::ostream& err) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(config.dir) / "records", ec);
  Result<KeyFileVault> vault = KeyFileVault::Open(std::filesystem::path(config.dir) / "vault.key");
  if (!vault) {
    err << "zelvo-phone: " << vault.error().Message() << '\n';
    return 1;
  }
  engine::EngineOptions options;
  options.relay = config.relay;
  options.hosts = config.hosts;
  auto opened = engine::Engine::OpenOn(store::FileDisk(std::filesystem::path(config.dir) / "records"), *vault,
                                      config.base, SystemClock::Instance(), options);
  if (!opened) {
    err << "zelvo-phone: " << opened.error().Message() << '\n';
    return 1;
  }
  engine::Engine& e = **opened;
  Out out(out_stream);
  e.OnChange = [&out](const std::string& chat) {
    if (!chat.empty()) out.Write(Event{.event = "message", .chat = chat});
  };
  e.OnLinked = [&out](const std::string& name) { out.Write(Event{.event = "linked", .name = name}); };
  e.OnUnlinked = [&out] { out.Write(Event{.event = "unlinked"}); };
  std::stop_source stop;
  std::thread runner([&] { e.Run(stop.get_token()); });

  std::string text;
  while (std::getline(in, text)) {
    if (text.empty()) continue;
    Result<Command> c = json::Decode<Command>(text);
    Reply r;
    if (!c) {
      Failed(r, c.error());
      out.Write(r);
      continue;
    }
    r.id = c->id;
    const bool go_on = Do(e, *c, r, out);
    out.Write(r);
    if (!go_on) break;
  }
  stop.request_stop();
  e.Close();
  runner.join();
  return 0;
}

}  // namespace zelvo::phone
