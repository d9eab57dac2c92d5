// The headless phone program driven over its pipes: it links a desktop
// engine that runs in this process, lists it, unlinks it; bad lines get
// failed replies. In its linked role it links itself to a phone program
// and then talks, sends photos, makes groups and marks chats seen as the
// phone does. The relay server runs in process on loopback.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "base/atomic_file.h"
#include "base/json.h"
#include "core/ids.h"
#include "engine/engine_world.h"
#include "pic/codec.h"
#include "pic_fixtures.h"
#include "phone/qr_blocks.h"
#include "store/live_relay.h"
#include "store/mem_disk.h"

extern char** environ;

namespace zelvo::engine {
namespace {

using testing::RecordingHost;
using testing::Running;

// A chat line as `read` gives it.
struct SaidLine {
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
    return std::tuple{json::F("id", &SaidLine::id),       json::F("text", &SaidLine::text),
                      json::F("mine", &SaidLine::mine),   json::F("at", &SaidLine::at),
                      json::F("from", &SaidLine::from),   json::F("state", &SaidLine::state),
                      json::F("seen", &SaidLine::seen),   json::F("photo", &SaidLine::photo),
                      json::F("ready", &SaidLine::ready)};
  }
};

struct SaidChat {
  std::string chat;
  std::string name;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("chat", &SaidChat::chat), json::F("name", &SaidChat::name)};
  }
};

// One line from the program: a reply or an event.
struct Said {
  std::string event;
  int64_t id = 0;
  bool ok = false;
  std::string error;
  std::string message;
  std::string name;
  int64_t kind = 0;
  std::string link;
  std::string contact;
  std::string chat;
  std::vector<SaidChat> chats;
  std::vector<SaidLine> lines;
  std::vector<DeviceInfo> devices;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("event", &Said::event),     json::F("id", &Said::id),
                      json::F("ok", &Said::ok),           json::F("error", &Said::error),
                      json::F("message", &Said::message), json::F("name", &Said::name),
                      json::F("kind", &Said::kind),       json::F("link", &Said::link),
                      json::F("contact", &Said::contact), json::F("chat", &Said::chat),
                      json::F("chats", &Said::chats),     json::F("lines", &Said::lines),
                      json::F("devices", &Said::devices)};
  }
};

// A command as the tests write it; the program numbers come from Program.
struct Cmd {
  int64_t id = 0;
  std::string cmd;
  std::string name;
  std::string chat;
  std::string text;
  std::string file;
  std::string msg;
  std::string dev;
  std::vector<std::string> members;
  bool ok = false;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &Cmd::id),           json::F("cmd", &Cmd::cmd),
                      json::F("name", &Cmd::name, o),      json::F("text", &Cmd::text, o),
                      json::F("chat", &Cmd::chat, o),      json::F("dev", &Cmd::dev, o),
                      json::F("file", &Cmd::file, o),      json::F("msg", &Cmd::msg, o),
                      json::F("members", &Cmd::members, o), json::F("ok", &Cmd::ok, o)};
  }
};

// The program on two pipes.
class Program {
 public:
  // `err_file`: where the program's stderr goes ("" keeps the test's).
  explicit Program(const std::vector<std::string>& args, const std::string& err_file = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!err_file.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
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
  // The next line, within `wait`; an empty Said with id -1 when none came.
  Said Next(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    while (true) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        Result<Said> said = json::Decode<Said>(line);
        EXPECT_TRUE(said) << line;
        return said ? *said : Said{.id = -1};
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return Said{.id = -1};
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
  // Sends `c` under the next free id and gives its reply.
  Said Ask(Cmd c, std::vector<Said>* events = nullptr) {
    c.id = ++last_id_;
    Send(json::Encode(c));
    return Reply(c.id, events);
  }
  // Asks `c` again after each event (or half a second without one) until
  // `done` holds for the reply, within 30 s; the last reply.
  Said Until(const Cmd& c, const std::function<bool(const Said&)>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      Said s = Ask(c);
      if (done(s) || std::chrono::steady_clock::now() > give_up) return s;
      Said event = Next(std::chrono::milliseconds(500));
      if (event.id > 0) ADD_FAILURE() << "a reply nobody asked for: " << event.id;
    }
  }
  // The next event (replies before it fail the test), within 30 s.
  Said Event() {
    Said s = Next();
    EXPECT_TRUE(s.id == -1 || !s.event.empty()) << "reply " << s.id << " before the event";
    return s;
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
  int64_t last_id_ = 1000;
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


// The drawing read back as modules, light true: each character cell holds
// two rows. Fails the test on a character that is not one of the four.
std::vector<std::vector<bool>> LightModules(const std::string& drawing) {
  static const std::pair<std::string_view, std::pair<bool, bool>> kCells[] = {
      {"█", {true, true}}, {"▀", {true, false}}, {"▄", {false, true}}, {" ", {false, false}}};
  std::vector<std::vector<bool>> rows;
  size_t at = 0;
  while (at < drawing.size()) {
    std::vector<bool> top, bottom;
    while (at < drawing.size() && drawing[at] != '\n') {
      auto cell = std::find_if(std::begin(kCells), std::end(kCells),
                               [&](const auto& c) { return drawing.compare(at, c.first.size(), c.first) == 0; });
      if (cell == std::end(kCells)) {
        ADD_FAILURE() << "unexpected character at " << at;
        return {};
      }
      top.push_back(cell->second.first);
      bottom.push_back(cell->second.second);
      at += cell->first.size();
    }
    ++at;
    rows.push_back(std::move(top));
    rows.push_back(std::move(bottom));
  }
  return rows;
}

TEST(PhoneTool, DrawsTheLinkAddressAsAQRCodeInsideALightMargin) {
  const std::string address = "https://relay.zelvo.test/l#ZLL2:" + std::string(120, 'A');
  Result<std::string> drawing = phone::QRBlocks(address);
  ASSERT_TRUE(drawing) << drawing.error().Message();
  const std::vector<std::vector<bool>> light = LightModules(*drawing);
  ASSERT_FALSE(light.empty());
  const int size = static_cast<int>(light[0].size());
  for (const std::vector<bool>& row : light) ASSERT_EQ(static_cast<int>(row.size()), size);
  constexpr int kMargin = 4;
  const int modules = size - 2 * kMargin;
  ASSERT_GE(modules, 21);
  EXPECT_EQ((modules - 21) % 4, 0) << "not a QR symbol's width";
  // Rows past the symbol: the margin, and one padding row when the count is odd.
  ASSERT_GE(static_cast<int>(light.size()), size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const bool margin = x < kMargin || y < kMargin || x >= size - kMargin || y >= size - kMargin;
      if (margin) {
        EXPECT_TRUE(light[y][x]) << x << "," << y;
      }
    }
  }
  // The three finder patterns: a dark ring, a light ring, a dark 3×3 core.
  auto finder_at = [&](int left, int top) {
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 7; ++x) {
        const int ring = std::min({x, y, 6 - x, 6 - y});
        if (light[top + y][left + x] != (ring == 1)) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(finder_at(kMargin, kMargin));
  EXPECT_TRUE(finder_at(size - kMargin - 7, kMargin));
  EXPECT_TRUE(finder_at(kMargin, size - kMargin - 7));
  EXPECT_FALSE(finder_at(size - kMargin - 7, size - kMargin - 7));

  // More than any QR code holds.
  EXPECT_FALSE(phone::QRBlocks(std::string(8000, 'A')));
}

namespace fs = std::filesystem;

// The chat of that name in a `chats` reply; "" when there is none.
std::string ChatNamed(const Said& s, std::string_view name) {
  for (const SaidChat& c : s.chats) {
    if (c.name == name) return c.chat;
  }
  return "";
}

// The first line of a `read` reply that satisfies `pick`; null when none.
const SaidLine* LineWhere(const Said& s, const std::function<bool(const SaidLine&)>& pick) {
  for (const SaidLine& l : s.lines) {
    if (pick(l)) return &l;
  }
  return nullptr;
}

std::function<bool(const SaidLine&)> TextIs(const std::string& text) {
  return [text](const SaidLine& l) { return l.text == text; };
}

// A reply predicate: the chat list holds `name`, or a line satisfies `pick`.
std::function<bool(const Said&)> Lists(std::string name) {
  return [name](const Said& s) { return !ChatNamed(s, name).empty(); };
}
std::function<bool(const Said&)> Shows(std::function<bool(const SaidLine&)> pick) {
  return [pick](const Said& s) { return LineWhere(s, pick) != nullptr; };
}

// Phone programs and linked desktop programs on one relay, each on a folder
// of its own under a scratch folder.
class LinkedPhoneTool : public ::testing::Test {
 protected:
  ~LinkedPhoneTool() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::vector<std::string> Args(const std::string& folder) {
    return {ZELVO_PHONE_BIN, "--dir",           (root_ / folder).string(), "--base", relay_.Base(),
            "--default-host", "relay.zelvo.test", "--test-relay"};
  }
  // A phone whose account is named `name`.
  std::unique_ptr<Program> Phone(const std::string& folder, const std::string& name) {
    auto p = std::make_unique<Program>(Args(folder));
    const Said created = p->Ask({.cmd = "create", .name = name});
    EXPECT_TRUE(created.ok) << created.message;
    return p;
  }
  // The linked role on folder "desk"; its stderr (the QR code) goes to
  // desk.err.
  std::unique_ptr<Program> Desk() {
    std::vector<std::string> args = Args("desk");
    args.insert(args.end(), {"--linked", "--name", "Компьютер"});
    return std::make_unique<Program>(args, ErrFile());
  }
  std::string ErrFile() const { return (root_ / "desk.err").string(); }
  // What the linked program wrote on stderr, for failure messages.
  std::string DeskSaid() const {
    Result<Bytes> said = ReadFile(ErrFile());
    return said ? std::string(said->begin(), said->end()) : said.error().Message();
  }
  fs::path Root() const { return root_; }

 private:
  store::testing::LiveRelay relay_{relay::RelayOptions{.hold = std::chrono::milliseconds(40)}};
  fs::path root_ = fs::path(::testing::TempDir()) / ("phone-" + core::NewID());
};

TEST_F(LinkedPhoneTool, LinksTalksAndHearsOfItsUnlinkingOnce) {
  std::unique_ptr<Program> alice = Phone("alice", "Алиса");
  std::unique_ptr<Program> bob = Phone("bob", "Борис");
  const Said invite = alice->Ask({.cmd = "invite"});
  ASSERT_TRUE(invite.ok) << invite.message;
  const Said accepted = bob->Ask({.cmd = "accept", .text = invite.link});
  ASSERT_TRUE(accepted.ok) << accepted.message;
  const std::string alice_on_bob = accepted.contact;
  const std::string bob_on_alice = ChatNamed(alice->Until({.cmd = "chats"}, Lists("Борис")), "Борис");
  ASSERT_FALSE(bob_on_alice.empty());

  // The desktop shows its address (and the QR code of it), the phone scans
  // and allows it, and the desktop holds Alice's account.
  std::unique_ptr<Program> desk = Desk();
  const Said address = desk->Event();
  ASSERT_EQ(address.event, "address");
  const Said ask = alice->Ask({.cmd = "scan", .text = address.link});
  ASSERT_TRUE(ask.ok) << ask.message;
  EXPECT_EQ(ask.name, "Компьютер");
  const Said allowed = alice->Ask({.cmd = "allow", .ok = true});
  const Said linked = desk->Event();
  ASSERT_TRUE(allowed.ok) << allowed.message << "\n" << DeskSaid();
  ASSERT_EQ(linked.event, "linked") << DeskSaid();
  EXPECT_EQ(linked.name, "Алиса");
  Result<Bytes> qr = ReadFile(ErrFile());
  ASSERT_TRUE(qr);
  EXPECT_NE(pic::testing::Find(*qr, "█"), std::string::npos);
  EXPECT_NE(pic::testing::Find(*qr, "\n"), std::string::npos);
  const std::string bob_on_desk = ChatNamed(desk->Until({.cmd = "chats"}, Lists("Борис")), "Борис");
  ASSERT_FALSE(bob_on_desk.empty());

  // Texts both ways: Bob's reaches the desktop; the desktop's reaches Bob
  // and shows on the phone as its own.
  ASSERT_TRUE(bob->Ask({.cmd = "send", .chat = alice_on_bob, .text = "Привет от Бориса"}).ok);
  const Said desk_read = desk->Until({.cmd = "read", .chat = bob_on_desk}, Shows(TextIs("Привет от Бориса")));
  const SaidLine* from_bob = LineWhere(desk_read, TextIs("Привет от Бориса"));
  ASSERT_NE(from_bob, nullptr);
  EXPECT_FALSE(from_bob->mine);
  EXPECT_EQ(from_bob->from, bob_on_desk);
  ASSERT_TRUE(desk->Ask({.cmd = "send", .chat = bob_on_desk, .text = "Ответ с компьютера"}).ok);
  const Said bob_read = bob->Until({.cmd = "read", .chat = alice_on_bob}, Shows(TextIs("Ответ с компьютера")));
  const SaidLine* from_desk = LineWhere(bob_read, TextIs("Ответ с компьютера"));
  ASSERT_NE(from_desk, nullptr);
  EXPECT_FALSE(from_desk->mine);
  EXPECT_EQ(from_desk->from, alice_on_bob);
  auto own_copy = [](const SaidLine& l) { return l.text == "Ответ с компьютера" && l.mine && l.from.empty(); };
  EXPECT_TRUE(Shows(own_copy)(alice->Until({.cmd = "read", .chat = bob_on_alice}, Shows(own_copy))));

  // Bob opens the chat: the desktop's line turns seen there.
  ASSERT_TRUE(bob->Ask({.cmd = "seen", .chat = alice_on_bob}).ok);
  auto seen_answer = [](const SaidLine& l) {
    return l.text == "Ответ с компьютера" && l.seen && l.state == core::kSeen;
  };
  EXPECT_TRUE(Shows(seen_answer)(desk->Until({.cmd = "read", .chat = bob_on_desk}, Shows(seen_answer))));

  // Bob's photo, taken with its camera's metadata, reaches the desktop
  // clean and saves as a JPEG of the same size.
  const Bytes camera = pic::testing::WithSegments(pic::testing::PatternJPEG(64, 48),
                                                  {pic::testing::ExifSegment(1, false)});
  ASSERT_NE(pic::testing::Find(camera, "Exif"), std::string::npos);
  const fs::path shot = Root() / "shot.jpg";
  ASSERT_TRUE(WriteFileAtomic(shot, camera));
  const Said sent_photo = bob->Ask({.cmd = "photo", .chat = alice_on_bob, .file = shot.string()});
  ASSERT_TRUE(sent_photo.ok) << sent_photo.message;
  auto ready_photo = [](const SaidLine& l) { return l.photo && l.ready && !l.mine; };
  const Said with_photo = desk->Until({.cmd = "read", .chat = bob_on_desk}, Shows(ready_photo));
  const SaidLine* photo = LineWhere(with_photo, ready_photo);
  ASSERT_NE(photo, nullptr);
  const fs::path saved = Root() / "saved.jpg";
  const Said save = desk->Ask({.cmd = "save", .chat = bob_on_desk, .file = saved.string(), .msg = photo->id});
  ASSERT_TRUE(save.ok) << save.message;
  Result<Bytes> kept = ReadFile(saved);
  ASSERT_TRUE(kept);
  EXPECT_EQ(pic::testing::Find(*kept, "Exif"), std::string::npos);
  Result<pic::ImageSize> size = pic::JPEGSize(*kept);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 64);
  EXPECT_EQ(size->height, 48);

  // Commands that cannot be done answer with a reason and change nothing.
  const fs::path not_jpeg = Root() / "note.txt";
  ASSERT_TRUE(WriteFileAtomic(not_jpeg, AsBytes(std::string_view("просто текст"))));
  const struct {
    Cmd cmd;
    std::string error;  // the text key; "" for the driver's own errors
  } refused[] = {
      {{.cmd = "fly"}, ""},
      {{.cmd = "create", .name = "Другое имя"}, "err.core.notPrimary"},
      {{.cmd = "seen", .chat = "nobody"}, "err.chat.none"},
      {{.cmd = "save", .chat = bob_on_desk, .file = (Root() / "x.jpg").string(), .msg = "no-such-line"},
       "err.photo.none"},
      {{.cmd = "save", .chat = bob_on_desk, .file = (Root() / "no" / "such" / "x.jpg").string(), .msg = photo->id},
       ""},
      {{.cmd = "save", .chat = bob_on_desk, .msg = photo->id}, ""},
      {{.cmd = "photo", .chat = bob_on_desk, .file = (Root() / "missing.jpg").string()}, ""},
      {{.cmd = "photo", .chat = bob_on_desk, .file = not_jpeg.string()}, "err.photo.prep"},
      {{.cmd = "group", .name = "Никто", .members = {"nobody"}}, "err.contact.none"},
  };
  for (const auto& c : refused) {
    const Said r = desk->Ask(c.cmd);
    EXPECT_FALSE(r.ok) << c.cmd.cmd << " " << c.cmd.file;
    EXPECT_EQ(r.error, c.error) << c.cmd.cmd << " " << c.cmd.file;
    EXPECT_FALSE(r.message.empty()) << c.cmd.cmd;
  }
  EXPECT_FALSE(fs::exists(Root() / "x.jpg"));
  EXPECT_FALSE(fs::exists(Root() / "no"));

  // A group the phone makes: the desktop writes into it, Bob gets the line
  // from Alice, the phone shows it as its own, and Bob's seen mark reaches
  // both of Alice's devices.
  const Said group = alice->Ask({.cmd = "group", .name = "Семья", .members = {bob_on_alice}});
  ASSERT_TRUE(group.ok) << group.message;
  ASSERT_EQ(group.chat.size(), 33u);
  EXPECT_EQ(group.chat[0], 'g');
  EXPECT_EQ(ChatNamed(desk->Until({.cmd = "chats"}, Lists("Семья")), "Семья"), group.chat);
  const Said to_group = desk->Ask({.cmd = "send", .chat = group.chat, .text = "В группу с компьютера"});
  ASSERT_TRUE(to_group.ok) << to_group.message;
  EXPECT_EQ(ChatNamed(bob->Until({.cmd = "chats"}, Lists("Семья")), "Семья"), group.chat);
  auto in_group = [&](const SaidLine& l) { return l.text == "В группу с компьютера" && l.from == alice_on_bob; };
  EXPECT_TRUE(Shows(in_group)(bob->Until({.cmd = "read", .chat = group.chat}, Shows(in_group))));
  ASSERT_TRUE(bob->Ask({.cmd = "seen", .chat = group.chat}).ok);
  auto seen_in_group = [](const SaidLine& l) { return l.text == "В группу с компьютера" && l.mine && l.seen; };
  EXPECT_TRUE(Shows(seen_in_group)(alice->Until({.cmd = "read", .chat = group.chat}, Shows(seen_in_group))));
  EXPECT_TRUE(Shows(seen_in_group)(desk->Until({.cmd = "read", .chat = group.chat}, Shows(seen_in_group))));

  // A restart on the same folder opens the linked account: no new address,
  // every line once.
  const Said before = desk->Ask({.cmd = "read", .chat = bob_on_desk});
  ASSERT_TRUE(desk->Ask({.cmd = "quit"}).ok);
  EXPECT_EQ(desk->Wait(), 0);
  desk = Desk();
  const Said reopened = desk->Event();
  EXPECT_EQ(reopened.event, "linked");
  EXPECT_EQ(reopened.name, "Алиса");
  const Said after = desk->Ask({.cmd = "read", .chat = bob_on_desk});
  ASSERT_EQ(after.lines.size(), before.lines.size());
  for (size_t i = 0; i < after.lines.size(); ++i) {
    EXPECT_EQ(after.lines[i].id, before.lines[i].id);
    EXPECT_EQ(after.lines[i].text, before.lines[i].text);
  }

  // The phone unlinks it: one "unlinked", then none, in this run or the next.
  const Said devices = alice->Ask({.cmd = "devices"});
  auto listed = std::find_if(devices.devices.begin(), devices.devices.end(),
                             [](const DeviceInfo& d) { return d.Name == "Компьютер"; });
  ASSERT_NE(listed, devices.devices.end());
  ASSERT_TRUE(alice->Ask({.cmd = "unlink", .dev = listed->ID.ToText()}).ok);
  Said told = desk->Event();
  while (told.event == "message") told = desk->Event();
  EXPECT_EQ(told.event, "unlinked");
  std::vector<Said> events;
  ASSERT_TRUE(desk->Ask({.cmd = "chats"}, &events).ok);
  ASSERT_TRUE(desk->Ask({.cmd = "quit"}, &events).ok);
  EXPECT_EQ(desk->Wait(), 0);
  desk = Desk();
  ASSERT_TRUE(desk->Ask({.cmd = "chats"}, &events).ok);
  for (const Said& e : events) EXPECT_NE(e.event, "unlinked");
  for (const Said& e : events) EXPECT_NE(e.event, "address");
  ASSERT_TRUE(desk->Ask({.cmd = "quit"}).ok);
  EXPECT_EQ(desk->Wait(), 0);

  for (Program* p : {alice.get(), bob.get()}) {
    ASSERT_TRUE(p->Ask({.cmd = "quit"}).ok);
    EXPECT_EQ(p->Wait(), 0);
  }
}

TEST_F(LinkedPhoneTool, RefusedLinksWrongArgumentsAndAPhoneFolderLeaveNoLinkedAccount) {
  std::unique_ptr<Program> alice = Phone("alice", "Алиса");
  std::unique_ptr<Program> desk = Desk();
  const Said address = desk->Event();
  ASSERT_EQ(address.event, "address");
  ASSERT_TRUE(alice->Ask({.cmd = "scan", .text = address.link}).ok);
  ASSERT_TRUE(alice->Ask({.cmd = "allow", .ok = false}).ok);
  const Said failed = desk->Event();
  EXPECT_EQ(failed.event, "linkfailed");
  EXPECT_EQ(failed.error, "err.link.refused");
  EXPECT_EQ(desk->Wait(), 1);
  EXPECT_FALSE(fs::exists(Root() / "desk" / "records"));

  // The next start asks for a link again; the end of its input while it
  // waits ends it cleanly.
  desk = Desk();
  const Said again = desk->Event();
  EXPECT_EQ(again.event, "address");
  EXPECT_NE(again.link, address.link);
  EXPECT_EQ(desk->Wait(), 0);

  // The linked role needs a device name; the main role takes none.
  std::vector<std::string> nameless = Args("other");
  nameless.push_back("--linked");
  std::vector<std::string> named = Args("other");
  named.insert(named.end(), {"--name", "Компьютер"});
  for (const std::vector<std::string>& args : {nameless, named}) {
    Program wrong(args, ErrFile());
    EXPECT_EQ(wrong.Wait(), 2);
  }
  ASSERT_TRUE(alice->Ask({.cmd = "quit"}).ok);
  EXPECT_EQ(alice->Wait(), 0);

  // A phone's folder is no linked device's.
  std::vector<std::string> on_phone = Args("alice");
  on_phone.insert(on_phone.end(), {"--linked", "--name", "Компьютер"});
  Program misplaced(on_phone, ErrFile());
  EXPECT_EQ(misplaced.Event().event, "linkfailed");
  EXPECT_EQ(misplaced.Wait(), 1);
  EXPECT_NE(DeskSaid().find("main account"), std::string::npos) << DeskSaid();
}

}  // namespace
}  // namespace zelvo::engine
