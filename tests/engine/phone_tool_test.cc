// The headless phone program driven over its pipes: it links a desktop
// engine that runs in this process, lists it, unlinks it; bad lines get
// failed replies. In its linked role it links itself to a phone program
// and then talks, sends photos, makes groups and marks chats seen as the
// phone does. The relay server runs in process on loopback.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>

#include "build_paths.h"
#include "base/atomic_file.h"
#include "base/json.h"
#include "core/account/relay_host.h"
#include "core/ids.h"
#include "demo/driver.h"
#include "engine/engine_world.h"
#include "pic/codec.h"
#include "pic_fixtures.h"
#include "phone/qr_blocks.h"
#include "store/live_relay.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

namespace fs = std::filesystem;
using demo::Driver;
using demo::In;
using phone::ChatRow;
using phone::Command;
using phone::Event;
using phone::Line;
using phone::Reply;
using testing::RecordingHost;
using testing::Running;

// How long any one answer of a program may take.
constexpr std::chrono::seconds kWait(30);

// The phone program started with `args`, named `name`: its stderr goes to
// `logs`/NAME.err, what it said to `logs`/NAME.out.
std::unique_ptr<Driver> Start(const std::string& name, const std::vector<std::string>& args, const fs::path& logs) {
  Result<std::unique_ptr<demo::Process>> p = demo::Process::Start(name, args, logs);
  if (!p) throw std::runtime_error(p.error().Message());
  return std::make_unique<Driver>(std::move(*p));
}

// The reply to `c`, failed or not; a failed reply with id -1 (and a failed
// test) when none came in time.
Reply Ask(Driver& d, Command c) {
  Result<Reply> r = d.Ask(std::move(c), In(kWait));
  if (!r) {
    ADD_FAILURE() << d.name() << ": " << r.error().Message();
    return Reply{.id = -1, .ok = false};
  }
  return *r;
}

// Asks `c` again after each line the program says (or half a second
// without one) until `done` holds for the reply, within kWait; the last
// reply.
Reply Until(Driver& d, const Command& c, const std::function<bool(const Reply&)>& done) {
  const demo::Deadline give_up = In(kWait);
  while (true) {
    Reply r = Ask(d, c);
    if (done(r) || std::chrono::steady_clock::now() > give_up) return r;
    d.Listen(In(std::chrono::milliseconds(500)));
  }
}

// The next event the program says, within kWait; an event without a name
// when none came.
Event NextEvent(Driver& d) { return d.NextEvent(In(kWait)).value_or(Event{}); }

// Closes the program's input and gives its exit status once it ended
// (128 + the signal when it had to be stopped).
int Ended(Driver& d) { return d.process().Stop(kWait); }

TEST(PhoneTool, LinksAndUnlinksADesktopOverItsPipes) {
  store::testing::LiveRelay relay(relay::RelayOptions{.hold = std::chrono::milliseconds(40)});
  const fs::path dir = fs::path(::testing::TempDir()) / ("phone-" + core::NewID());
  fs::create_directories(dir / "logs");
  std::unique_ptr<Driver> phone = Start("phone",
                                        {build_paths::kPhoneBin, "--dir", dir.string(), "--base", relay.Base(),
                                         "--default-host", "relay.zelvo.test", "--test-relay"},
                                        dir / "logs");

  EXPECT_TRUE(Ask(*phone, {.cmd = "create", .name = "Алиса"}).ok);
  Result<Reply> unread = phone->AskLine("not json", 0, In(kWait));
  ASSERT_TRUE(unread) << unread.error().Message();
  EXPECT_FALSE(unread->ok);
  EXPECT_FALSE(Ask(*phone, {.cmd = "fly"}).ok);
  const Reply unlisted = Ask(*phone, {.cmd = "unlink", .dev = "0000000000000063"});
  EXPECT_FALSE(unlisted.ok);
  EXPECT_EQ(unlisted.error, "err.core.devList");
  // A call is offered only to a known contact, and only as audio or video;
  // giving one up needs its ID.
  struct Refused {
    Command c;
    std::string error;
  };
  for (const Refused& r : std::vector<Refused>{
           {{.cmd = "ring", .chat = "0000000000000063", .kind = "video"}, "err.chat.none"},
           {{.cmd = "ring", .chat = "0000000000000063", .kind = "chat"}, ""},
           {{.cmd = "hangup", .chat = "0000000000000063"}, ""},
           {{.cmd = "hangup", .chat = "0000000000000063", .call = "00112233445566778899aabbccddeeff"},
            "err.chat.none"},
       }) {
    const Reply got = Ask(*phone, r.c);
    EXPECT_FALSE(got.ok) << r.c.cmd << " " << r.c.kind;
    EXPECT_EQ(got.error, r.error) << r.c.cmd << " " << r.c.kind;
  }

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
  size_t told = phone->Events().size();
  const Reply ask = Ask(*phone, {.cmd = "scan", .text = address});
  ASSERT_TRUE(ask.ok) << ask.error;
  EXPECT_EQ(ask.name, "Компьютер");
  EXPECT_EQ(ask.kind, 2);
  ASSERT_EQ(phone->Events().size(), told + 1);
  EXPECT_EQ(phone->Events()[told].event, "link");
  told = phone->Events().size();
  ASSERT_TRUE(Ask(*phone, {.cmd = "allow", .ok = true}).ok);
  ASSERT_EQ(phone->Events().size(), told + 1);
  EXPECT_EQ(phone->Events()[told].event, "linked");
  EXPECT_EQ(phone->Events()[told].name, "Компьютер");
  auto desk = linked.get();
  ASSERT_TRUE(desk) << desk.error().Message();
  RecordingHost desk_host;
  desk_host.Attach(**desk);

  const Reply devices = Ask(*phone, {.cmd = "devices"});
  ASSERT_EQ(devices.devices.size(), 2u);
  EXPECT_EQ(devices.devices[1].Name, "Компьютер");
  {
    Running desk_runs(**desk);
    EXPECT_TRUE(Ask(*phone, {.cmd = "unlink", .dev = devices.devices[1].ID.ToText()}).ok);
    EXPECT_TRUE(desk_host.WaitUnlinked(1, std::chrono::seconds(20)));
  }
  EXPECT_TRUE((*desk)->Unlinked());
  (*desk)->Close();

  EXPECT_TRUE(Ask(*phone, {.cmd = "quit"}).ok);
  EXPECT_EQ(Ended(*phone), 0);
  EXPECT_EQ(phone->Strays(), 0u);
  phone.reset();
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

// The chat of that name in a `chats` reply; "" when there is none.
std::string ChatNamed(const Reply& r, std::string_view name) {
  for (const ChatRow& c : r.chats) {
    if (c.name == name) return c.chat;
  }
  return "";
}

// The first line of a `read` reply that satisfies `pick`; null when none.
const Line* LineWhere(const Reply& r, const std::function<bool(const Line&)>& pick) {
  for (const Line& l : r.lines) {
    if (pick(l)) return &l;
  }
  return nullptr;
}

std::function<bool(const Line&)> TextIs(const std::string& text) {
  return [text](const Line& l) { return l.text == text; };
}

// A reply predicate: the chat list holds `name`, or a line satisfies `pick`.
std::function<bool(const Reply&)> Lists(std::string name) {
  return [name](const Reply& r) { return !ChatNamed(r, name).empty(); };
}
std::function<bool(const Reply&)> Shows(std::function<bool(const Line&)> pick) {
  return [pick](const Reply& r) { return LineWhere(r, pick) != nullptr; };
}

// Phone programs and linked desktop programs on one relay, each on a folder
// of its own under a scratch folder; each program's stderr and transcript
// are NAME.err and NAME.out there.
class LinkedPhoneTool : public ::testing::Test {
 protected:
  LinkedPhoneTool() { fs::create_directories(root_); }
  ~LinkedPhoneTool() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::vector<std::string> Args(const std::string& folder, const std::string& base = "") {
    return {build_paths::kPhoneBin, "--dir", (root_ / folder).string(), "--base", base.empty() ? relay_.Base() : base,
            "--default-host", "relay.zelvo.test", "--test-relay"};
  }
  // The program `name` started with `args`.
  std::unique_ptr<Driver> Run(const std::string& name, const std::vector<std::string>& args) {
    return Start(name, args, root_);
  }
  // A phone whose account is named `name`.
  std::unique_ptr<Driver> Phone(const std::string& folder, const std::string& name) {
    std::unique_ptr<Driver> p = Run(folder, Args(folder));
    const Reply created = Ask(*p, {.cmd = "create", .name = name});
    EXPECT_TRUE(created.ok) << created.message;
    return p;
  }
  // The linked role on folder "desk", named "desk" (its stderr holds the QR
  // code).
  std::vector<std::string> DeskArgs(const std::string& base = "") {
    std::vector<std::string> args = Args("desk", base);
    args.insert(args.end(), {"--linked", "--name", "Компьютер"});
    return args;
  }
  std::unique_ptr<Driver> Desk() { return Run("desk", DeskArgs()); }
  // What the program `name` wrote on stderr, for failure messages.
  std::string ErrOf(const std::string& name) const {
    Result<Bytes> said = ReadFile(root_ / (name + ".err"));
    return said ? std::string(said->begin(), said->end()) : said.error().Message();
  }
  std::string DeskSaid() const { return ErrOf("desk"); }
  fs::path Root() const { return root_; }

 private:
  store::testing::LiveRelay relay_{relay::RelayOptions{.hold = std::chrono::milliseconds(40)}};
  fs::path root_ = fs::path(::testing::TempDir()) / ("phone-" + core::NewID());
};

TEST_F(LinkedPhoneTool, LinksTalksAndHearsOfItsUnlinkingOnce) {
  std::unique_ptr<Driver> alice = Phone("alice", "Алиса");
  std::unique_ptr<Driver> bob = Phone("bob", "Борис");
  const Reply invite = Ask(*alice, {.cmd = "invite"});
  ASSERT_TRUE(invite.ok) << invite.message;
  const Reply accepted = Ask(*bob, {.cmd = "accept", .text = invite.link});
  ASSERT_TRUE(accepted.ok) << accepted.message;
  const std::string alice_on_bob = accepted.contact;
  const std::string bob_on_alice = ChatNamed(Until(*alice, {.cmd = "chats"}, Lists("Борис")), "Борис");
  ASSERT_FALSE(bob_on_alice.empty());

  // The desktop shows its address (and the QR code of it), the phone scans
  // and allows it, and the desktop holds Alice's account.
  std::unique_ptr<Driver> desk = Desk();
  const Event address = NextEvent(*desk);
  ASSERT_EQ(address.event, "address");
  const Reply ask = Ask(*alice, {.cmd = "scan", .text = address.link});
  ASSERT_TRUE(ask.ok) << ask.message;
  EXPECT_EQ(ask.name, "Компьютер");
  const Reply allowed = Ask(*alice, {.cmd = "allow", .ok = true});
  const Event linked = NextEvent(*desk);
  ASSERT_TRUE(allowed.ok) << allowed.message << "\n" << DeskSaid();
  ASSERT_EQ(linked.event, "linked") << DeskSaid();
  EXPECT_EQ(linked.name, "Алиса");
  Result<Bytes> qr = ReadFile(Root() / "desk.err");
  ASSERT_TRUE(qr);
  EXPECT_NE(pic::testing::Find(*qr, "█"), std::string::npos);
  EXPECT_NE(pic::testing::Find(*qr, "\n"), std::string::npos);
  const std::string bob_on_desk = ChatNamed(Until(*desk, {.cmd = "chats"}, Lists("Борис")), "Борис");
  ASSERT_FALSE(bob_on_desk.empty());

  // Texts both ways: Bob's reaches the desktop; the desktop's reaches Bob
  // and shows on the phone as its own.
  // `text` sent by `from` into its chat `out` shows in `to`'s chat `in` as
  // a line of `author`, not as `to`'s own.
  auto arrives = [](Driver& from, const std::string& out, Driver& to, const std::string& in,
                    const std::string& author, const std::string& text) {
    ASSERT_TRUE(Ask(from, {.cmd = "send", .text = text, .chat = out}).ok);
    const Reply read = Until(to, {.cmd = "read", .chat = in}, Shows(TextIs(text)));
    const Line* got = LineWhere(read, TextIs(text));
    ASSERT_NE(got, nullptr);
    EXPECT_FALSE(got->mine);
    EXPECT_EQ(got->from, author);
  };
  ASSERT_NO_FATAL_FAILURE(arrives(*bob, alice_on_bob, *desk, bob_on_desk, bob_on_desk, "Привет от Бориса"));
  ASSERT_NO_FATAL_FAILURE(arrives(*desk, bob_on_desk, *bob, alice_on_bob, alice_on_bob, "Ответ с компьютера"));
  auto own_copy = [](const Line& l) { return l.text == "Ответ с компьютера" && l.mine && l.from.empty(); };
  EXPECT_TRUE(Shows(own_copy)(Until(*alice, {.cmd = "read", .chat = bob_on_alice}, Shows(own_copy))));

  // Bob opens the chat: the desktop's line turns seen there.
  ASSERT_TRUE(Ask(*bob, {.cmd = "seen", .chat = alice_on_bob}).ok);
  auto seen_answer = [](const Line& l) {
    return l.text == "Ответ с компьютера" && l.seen && l.state == core::kSeen;
  };
  EXPECT_TRUE(Shows(seen_answer)(Until(*desk, {.cmd = "read", .chat = bob_on_desk}, Shows(seen_answer))));

  // Bob's photo, taken with its camera's metadata, reaches the desktop
  // clean and saves as a JPEG of the same size.
  const Bytes camera = pic::testing::WithSegments(pic::testing::PatternJPEG(64, 48),
                                                  {pic::testing::ExifSegment(1, false)});
  ASSERT_NE(pic::testing::Find(camera, "Exif"), std::string::npos);
  const fs::path shot = Root() / "shot.jpg";
  ASSERT_TRUE(WriteFileAtomic(shot, camera));
  const Reply sent_photo = Ask(*bob, {.cmd = "photo", .chat = alice_on_bob, .file = shot.string()});
  ASSERT_TRUE(sent_photo.ok) << sent_photo.message;
  auto ready_photo = [](const Line& l) { return l.photo && l.ready && !l.mine; };
  const Reply with_photo = Until(*desk, {.cmd = "read", .chat = bob_on_desk}, Shows(ready_photo));
  const Line* photo = LineWhere(with_photo, ready_photo);
  ASSERT_NE(photo, nullptr);
  const fs::path saved = Root() / "saved.jpg";
  const Reply save = Ask(*desk, {.cmd = "save", .chat = bob_on_desk, .file = saved.string(), .msg = photo->id});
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
    Command cmd;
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
    const Reply r = Ask(*desk, c.cmd);
    EXPECT_FALSE(r.ok) << c.cmd.cmd << " " << c.cmd.file;
    EXPECT_EQ(r.error, c.error) << c.cmd.cmd << " " << c.cmd.file;
    EXPECT_FALSE(r.message.empty()) << c.cmd.cmd;
  }
  EXPECT_FALSE(fs::exists(Root() / "x.jpg"));
  EXPECT_FALSE(fs::exists(Root() / "no"));

  // A group the phone makes: the desktop writes into it, Bob gets the line
  // from Alice, the phone shows it as its own, and Bob's seen mark reaches
  // both of Alice's devices.
  const Reply group = Ask(*alice, {.cmd = "group", .name = "Семья", .members = {bob_on_alice}});
  ASSERT_TRUE(group.ok) << group.message;
  ASSERT_EQ(group.chat.size(), 33u);
  EXPECT_EQ(group.chat[0], 'g');
  EXPECT_EQ(ChatNamed(Until(*desk, {.cmd = "chats"}, Lists("Семья")), "Семья"), group.chat);
  const Reply to_group = Ask(*desk, {.cmd = "send", .text = "В группу с компьютера", .chat = group.chat});
  ASSERT_TRUE(to_group.ok) << to_group.message;
  EXPECT_EQ(ChatNamed(Until(*bob, {.cmd = "chats"}, Lists("Семья")), "Семья"), group.chat);
  auto in_group = [&](const Line& l) { return l.text == "В группу с компьютера" && l.from == alice_on_bob; };
  EXPECT_TRUE(Shows(in_group)(Until(*bob, {.cmd = "read", .chat = group.chat}, Shows(in_group))));
  ASSERT_TRUE(Ask(*bob, {.cmd = "seen", .chat = group.chat}).ok);
  auto seen_in_group = [](const Line& l) { return l.text == "В группу с компьютера" && l.mine && l.seen; };
  EXPECT_TRUE(Shows(seen_in_group)(Until(*alice, {.cmd = "read", .chat = group.chat}, Shows(seen_in_group))));
  EXPECT_TRUE(Shows(seen_in_group)(Until(*desk, {.cmd = "read", .chat = group.chat}, Shows(seen_in_group))));

  // A restart on the same folder opens the linked account: no new address,
  // every line once.
  const Reply before = Ask(*desk, {.cmd = "read", .chat = bob_on_desk});
  ASSERT_TRUE(Ask(*desk, {.cmd = "quit"}).ok);
  EXPECT_EQ(Ended(*desk), 0);
  EXPECT_EQ(desk->Strays(), 0u);
  desk = Desk();
  const Event reopened = NextEvent(*desk);
  EXPECT_EQ(reopened.event, "linked");
  EXPECT_EQ(reopened.name, "Алиса");
  const Reply after = Ask(*desk, {.cmd = "read", .chat = bob_on_desk});
  ASSERT_EQ(after.lines.size(), before.lines.size());
  for (size_t i = 0; i < after.lines.size(); ++i) {
    EXPECT_EQ(after.lines[i].id, before.lines[i].id);
    EXPECT_EQ(after.lines[i].text, before.lines[i].text);
  }

  // The phone unlinks it: one "unlinked", then none, in this run or the next.
  const Reply devices = Ask(*alice, {.cmd = "devices"});
  auto listed = std::find_if(devices.devices.begin(), devices.devices.end(),
                             [](const DeviceInfo& d) { return d.Name == "Компьютер"; });
  ASSERT_NE(listed, devices.devices.end());
  ASSERT_TRUE(Ask(*alice, {.cmd = "unlink", .dev = listed->ID.ToText()}).ok);
  Event told = NextEvent(*desk);
  while (told.event == "message") told = NextEvent(*desk);
  EXPECT_EQ(told.event, "unlinked");
  ASSERT_TRUE(Ask(*desk, {.cmd = "chats"}).ok);
  ASSERT_TRUE(Ask(*desk, {.cmd = "quit"}).ok);
  EXPECT_EQ(Ended(*desk), 0);
  EXPECT_EQ(desk->Count("unlinked"), 1u);
  EXPECT_EQ(desk->Count("address"), 0u);
  EXPECT_EQ(desk->Strays(), 0u);
  desk = Desk();
  ASSERT_TRUE(Ask(*desk, {.cmd = "chats"}).ok);
  EXPECT_EQ(desk->Count("unlinked"), 0u);
  EXPECT_EQ(desk->Count("address"), 0u);
  ASSERT_TRUE(Ask(*desk, {.cmd = "quit"}).ok);
  EXPECT_EQ(Ended(*desk), 0);
  EXPECT_EQ(desk->Strays(), 0u);

  for (Driver* p : {alice.get(), bob.get()}) {
    ASSERT_TRUE(Ask(*p, {.cmd = "quit"}).ok);
    EXPECT_EQ(Ended(*p), 0);
    EXPECT_EQ(p->Strays(), 0u) << p->name();
  }
}

// A loopback address nobody listens on: a socket bound to a free port and
// never listening refuses every connection for as long as it is held.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("no loopback port");
    }
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~RefusingPort() { close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  const std::string& Base() const { return base_; }

 private:
  int fd_ = -1;
  std::string base_;
};

TEST_F(LinkedPhoneTool, RefusedLinksWrongArgumentsAndAPhoneFolderLeaveNoLinkedAccount) {
  std::unique_ptr<Driver> alice = Phone("alice", "Алиса");
  std::unique_ptr<Driver> desk = Desk();
  const Event address = NextEvent(*desk);
  ASSERT_EQ(address.event, "address");
  ASSERT_TRUE(Ask(*alice, {.cmd = "scan", .text = address.link}).ok);
  ASSERT_TRUE(Ask(*alice, {.cmd = "allow", .ok = false}).ok);
  const Event failed = NextEvent(*desk);
  EXPECT_EQ(failed.event, "linkfailed");
  EXPECT_EQ(failed.error, "err.link.refused");
  EXPECT_EQ(Ended(*desk), 1);
  EXPECT_EQ(desk->Strays(), 0u);
  EXPECT_FALSE(fs::exists(Root() / "desk" / "records"));

  // The next start asks for a link again; the end of its input while it
  // waits ends it cleanly.
  desk = Desk();
  const Event again = NextEvent(*desk);
  EXPECT_EQ(again.event, "address");
  EXPECT_NE(again.link, address.link);
  EXPECT_EQ(Ended(*desk), 0);
  EXPECT_EQ(desk->Strays(), 0u);

  // A relay nobody answers on: the link fails with the reason's key, and
  // nothing is kept.
  {
    const RefusingPort nobody;
    std::unique_ptr<Driver> cut_off = Run("cutoff", DeskArgs(nobody.Base()));
    const Event lost = NextEvent(*cut_off);
    EXPECT_EQ(lost.event, "linkfailed") << ErrOf("cutoff");
    EXPECT_EQ(lost.error, "err.core.net") << ErrOf("cutoff");
    EXPECT_EQ(Ended(*cut_off), 1);
    EXPECT_EQ(cut_off->Strays(), 0u);
    EXPECT_FALSE(fs::exists(Root() / "desk" / "records"));
  }

  // The linked role needs a device name; the main role takes none.
  std::vector<std::string> nameless = Args("other");
  nameless.push_back("--linked");
  std::vector<std::string> named = Args("other");
  named.insert(named.end(), {"--name", "Компьютер"});
  for (const std::vector<std::string>& args : {nameless, named}) {
    std::unique_ptr<Driver> wrong = Run("wrong", args);
    EXPECT_EQ(Ended(*wrong), 2);
    EXPECT_EQ(wrong->Strays(), 0u);
  }
  ASSERT_TRUE(Ask(*alice, {.cmd = "quit"}).ok);
  EXPECT_EQ(Ended(*alice), 0);
  EXPECT_EQ(alice->Strays(), 0u);

  // A phone's folder is no linked device's.
  std::vector<std::string> on_phone = Args("alice");
  on_phone.insert(on_phone.end(), {"--linked", "--name", "Компьютер"});
  std::unique_ptr<Driver> misplaced = Run("misplaced", on_phone);
  EXPECT_EQ(NextEvent(*misplaced).event, "linkfailed");
  EXPECT_EQ(Ended(*misplaced), 1);
  EXPECT_EQ(misplaced->Strays(), 0u);
  EXPECT_NE(ErrOf("misplaced").find("main account"), std::string::npos) << ErrOf("misplaced");
}

}  // namespace
}  // namespace zelvo::engine
