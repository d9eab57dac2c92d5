#include "phone/phone.h"

#include <atomic>
#include <filesystem>
#include <istream>
#include <ostream>
#include <thread>

#include "base/clock.h"
#include "engine/engine.h"
#include "i18n/err.h"
#include "phone/commands.h"
#include "phone/input_lines.h"
#include "phone/key_vault.h"
#include "phone/linked_open.h"
#include "phone/qr_blocks.h"
#include "phone/wire.h"
#include "store/file_disk.h"

namespace zelvo::phone {
namespace {

namespace fs = std::filesystem;

// Answers the lines read while a link was being made and then given up
// because the input ended: "quit" as done, anything else as refused.
void AnswerUnlinked(InputLines& lines, Out& out) {
  while (std::optional<std::string> text = lines.Next()) {
    Result<Command> c = json::Decode<Command>(*text);
    Reply r{.id = c ? c->id : 0};
    if (!c || c->cmd != "quit") Failed(r, Error::New("this device is not linked"));
    out.Write(r);
  }
}

}  // namespace

std::string ErrorKey(const Error& e) {
  std::optional<i18n::Text> coded = i18n::Code(e);
  return coded ? coded->k : "";
}

void Failed(Reply& r, const Error& e) {
  r.ok = false;
  r.error = ErrorKey(e);
  r.message = e.Message();
}

int RunPhone(const PhoneConfig& config, std::istream& in, std::ostream& out_stream, std::ostream& err) {
  const fs::path dir(config.dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  Result<KeyFileVault> vault = KeyFileVault::Open(dir / "vault.key");
  if (!vault) {
    err << "zelvo-phone: " << vault.error().Message() << '\n';
    return 1;
  }
  engine::EngineOptions options;
  options.relay = config.relay;
  options.hosts = config.hosts;
  Out out(out_stream);
  // The end of the input cancels a link still under way.
  std::stop_source link_stop;
  InputLines lines(in, [link_stop]() mutable { link_stop.request_stop(); });

  std::unique_ptr<engine::Engine> opened;
  if (config.linked) {
    auto show = [&](const std::string& address) {
      out.Write(Event{.event = "address", .link = address});
      Result<std::string> qr = QRBlocks(address);
      if (qr) err << *qr << std::flush;
      else err << "zelvo-phone: " << qr.error().Message() << '\n';
    };
    LinkedSetup setup{.dir = dir, .base = config.base, .name = config.name, .options = options};
    Result<std::unique_ptr<engine::Engine>> linked = OpenLinkedFolder(setup, *vault, link_stop.get_token(), show);
    if (!linked && link_stop.stop_requested()) {
      AnswerUnlinked(lines, out);
      return 0;
    }
    if (!linked) {
      out.Write(Event{.event = "linkfailed", .error = ErrorKey(linked.error())});
      err << "zelvo-phone: " << linked.error().Message() << '\n';
      return 1;
    }
    opened = std::move(*linked);
  } else {
    fs::create_directories(dir / "records", ec);
    auto main = engine::Engine::OpenOn(store::FileDisk(dir / "records"), *vault, config.base,
                                       SystemClock::Instance(), options);
    if (!main) {
      err << "zelvo-phone: " << main.error().Message() << '\n';
      return 1;
    }
    opened = std::move(*main);
  }

  engine::Engine& e = *opened;
  e.OnChange = [&out](const std::string& chat) {
    if (!chat.empty()) out.Write(Event{.event = "message", .chat = chat});
  };
  e.OnLinked = [&out](const std::string& name) { out.Write(Event{.event = "linked", .name = name}); };
  // Told once: a device that already knew it was unlinked when it opened
  // is not told again.
  auto unlinked_told = std::make_shared<std::atomic<bool>>(e.Unlinked());
  e.OnUnlinked = [&out, unlinked_told] {
    if (!unlinked_told->exchange(true)) out.Write(Event{.event = "unlinked"});
  };
  // A linked device says it is ready; one that was unlinked before stays
  // quiet (it learnt that in an earlier run).
  if (config.linked && !e.Unlinked()) out.Write(Event{.event = "linked", .name = e.Me().second});

  std::stop_source stop;
  std::thread runner([&] { e.Run(stop.get_token()); });
  while (std::optional<std::string> text = lines.Next()) {
    Result<Command> c = json::Decode<Command>(*text);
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
