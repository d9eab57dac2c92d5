// The headless phone program driven over its pipes: it links a desktop
// engine that runs in this process, lists it, unlinks it; bad lines get
// failed replies. The relay server runs in process on loopback.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/json.h"
#include "core/ids.h"
#include "engine/engine_world.h"
#include "store/live_relay.h"
#include "store/mem_disk.h"

extern char** environ;

namespace zelvo::engine {
namespace {

using testing::RecordingHost;
using testing::Running;

// One line from the program: a reply or an event.
struct Said {
  std::string event;
  int64_t id = 0;
  bool ok = false;
  std::string error;
  std::string name;
  int64_t kind = 0;
  std::vector<DeviceInfo> devices;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("event", &Said::event), json::F("id", &Said::id),   json::F("ok", &Said::ok),
                      json::F("error", &Said::error), json::F("name", &Said::name), json::F("kind", &Said::kind),
                      json::F("devices", &Said::devices)};
  }
};

// The program on two pipes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Program() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line, within 30 s; an empty Said with id -1 when none came.
  Said Next() {
    while (true) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        Result<Said> said = json::Decode<Said>(line);
        EXPECT_TRUE(said) << line;
        return said ? *said : Said{.id = -1};
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 30'000) <= 0) return Said{.id = -1};
      char chunk[4096];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return Said{.id = -1};
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // The reply to `id`; the events before it go to `events`.
  Said Reply(int64_t id, std::vector<Said>* events = nullptr) {
    while (true) {
      Said s = Next();
      if (s.id == -1) return s;
      if (!s.event.empty()) {
        if (events) events->push_back(s);
        continue;
      }
      EXPECT_EQ(s.id, id);
      return s;
    }
  }
  // The exit status once the program ended.
  int Wait() {
    close(to_);
    to_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
};

TEST(PhoneTool, LinksAndUnlinksADesktopOverItsPipes) {
  store::testing::LiveRelay relay(relay::RelayOptions{.hold = std::chrono::milliseconds(40)});
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("phone-" + core::NewID());
  Program phone({ZELVO_PHONE_BIN, "--dir", dir.string(), "--base", relay.Base(), "--default-host",
                 "relay.zelvo.test", "--test-relay"});

  phone.Send(R"({"id":1,"cmd":"create","name":"Алиса"})");
  EXPECT_TRUE(phone.Reply(1).ok);
  phone.Send("not json");
  EXPECT_FALSE(phone.Reply(0).ok);
  phone.Send(R"({"id":2,"cmd":"fly"})");
  EXPECT_FALSE(phone.Reply(2).ok);
  phone.Send(R"({"id":3,"cmd":"unlink","dev":"0000000000000063"})");
  const Said unlisted = phone.Reply(3);
  EXPECT_FALSE(unlisted.ok);
  EXPECT_EQ(unlisted.error, "err.core.devList");

  // The desktop links from this process, on the wall clock as the program.
  EngineOptions options;
  options.relay = relay.TestMode();
  options.hosts = core::RelayHosts{"relay.zelvo.test", {}};
  options.tick = std::chrono::milliseconds(5);
  options.link_pause = {std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
  std::promise<std::string> shown;
  auto disk = std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault vault;
  auto linked = std::async(std::launch::async, [&] {
    bool first = true;
    return Engine::OpenLinkedAs(
        {}, disk, vault, relay.Base(), "Компьютер", 2, SystemClock::Instance(),
        [&](const std::string& text) {
          if (std::exchange(first, false)) shown.set_value(text);
        },
        {}, options);
  });
  const std::string address = shown.get_future().get();
  phone.Send(R"({"id":4,"cmd":"scan","text":")" + address + R"("})");
  std::vector<Said> events;
  const Said ask = phone.Reply(4, &events);
  ASSERT_TRUE(ask.ok) << ask.error;
  EXPECT_EQ(ask.name, "Компьютер");
  EXPECT_EQ(ask.kind, 2);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "link");
  phone.Send(R"({"id":5,"cmd":"allow","ok":true})");
  events.clear();
  ASSERT_TRUE(phone.Reply(5, &events).ok);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "linked");
  EXPECT_EQ(events[0].name, "Компьютер");
  auto desk = linked.get();
  ASSERT_TRUE(desk) << desk.error().Message();
  RecordingHost desk_host;
  desk_host.Attach(**desk);

  phone.Send(R"({"id":6,"cmd":"devices"})");
  const Said devices = phone.Reply(6);
  ASSERT_EQ(devices.devices.size(), 2u);
  EXPECT_EQ(devices.devices[1].Name, "Компьютер");
  {
    Running desk_runs(**desk);
    phone.Send(R"({"id":7,"cmd":"unlink","dev":")" + devices.devices[1].ID.ToText() + R"("})");
    EXPECT_TRUE(phone.Reply(7).ok);
    EXPECT_TRUE(desk_host.WaitUnlinked(1, std::chrono::seconds(20)));
  }
  EXPECT_TRUE((*desk)->Unlinked());
  (*desk)->Close();

  phone.Send(R"({"id":8,"cmd":"quit"})");
  EXPECT_TRUE(phone.Reply(8).ok);
  EXPECT_EQ(phone.Wait(), 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace zelvo::engine
