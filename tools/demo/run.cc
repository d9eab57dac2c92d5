/*
 * Takes a relay and three phone drivers (A, B and D, the desktop linked to A) through a fixed list
 * of steps. Demo owns the processes and keeps what one step learns for the later ones, so the
 * order of the steps matters. RunAll goes through the whole list, prints a line per step and stops
 * at the first failure; Stage runs only the setup and hands out B and D. Message texts carry
 * random markers that are masked in transcripts, and the last steps search the logs and data
 * folders for them and for keys.
 */
#include "demo/run.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <random>

#include "base/encoding.h"
#include "base/json.h"
#include "demo/driver.h"
#include "demo/leaks.h"
#include "demo/photo.h"
#include "relay/test_pki.h"

namespace zelvo::demo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// One line of RunAll's output; JsonFields ties the JSON keys to the members.
struct StepLine {
  std::string step;
  bool ok = false;
  int64_t ms = 0;
  std::string detail;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("step", &StepLine::step), json::F("ok", &StepLine::ok), json::F("ms", &StepLine::ms),
                      json::F("detail", &StepLine::detail)};
  }
};

Error Problem(std::string text) { return Error::New(std::move(text)); }

// The argument counts bytes, not digits: 12 gives 24 hex digits.
std::string RandomHex(size_t bytes) {
  std::random_device rd;
  Bytes b(bytes);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rd());
  return Hex(b);
}

Result<Bytes> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Problem("cannot read " + path.string()));
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Status WriteFile(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return Fail(Problem("cannot write " + path.string()));
  return {};
}

// The pointer leads into `lines` and lasts only as long as that vector is neither changed nor
// destroyed.
const Line* WithText(const std::vector<Line>& lines, const std::string& text) {
  for (const Line& l : lines) {
    if (l.text == text) return &l;
  }
  return nullptr;
}

size_t CountText(const std::vector<Line>& lines, const std::string& text) {
  size_t n = 0;
  for (const Line& l : lines) n += l.text == text ? 1 : 0;
  return n;
}

// Steps pass results on through the members: the port, the contact IDs, the group and the two
// links. A step run before the one that fills them would work with empty values or null drivers.
class Demo {
 public:
  Demo(const RunOptions& o, fs::path work) : o_(o), work_(std::move(work)) {
    for (const char* what : {"b-text", "d-text", "photo", "group", "offline", "after"}) {
      // The random tail keeps a later search from hitting ordinary text or a marker of another
      // run.
      markers_[what] = std::string("zelvo-marker-") + what + "-" + RandomHex(12);
    }
  }

  // The steps in order; each gives a short detail or the error that names
  // what went wrong.
  std::vector<std::pair<std::string, std::function<Result<std::string>()>>> Steps() {
    // The closures hold `this`, so the list must not outlive the Demo. The two searches stand
    // behind "stop", when the processes have ended and write nothing more.
    return {{"relay", [this] { return StartRelay(); }},
            {"phones", [this] { return StartPhones(); }},
            {"invite", [this] { return Invite(); }},
            {"link", [this] { return Link(); }},
            {"text to phone and desktop", [this] { return TextFromB(); }},
            {"text from desktop", [this] { return TextFromDesk(); }},
            {"photo", [this] { return Photo(); }},
            {"group", [this] { return Group(); }},
            {"restart", [this] { return Restart(); }},
            {"unlink", [this] { return Unlink(); }},
            {"stop", [this] { return StopAll(); }},
            {"no marker stored or logged", [this] { return NoMarkers(); }},
            {"no key logged", [this] { return NoKeys(); }}};
  }

  // The first steps alone: relay, phones, invite, link.
  Status SetUp() {
    // Ends at the first failure, since a later step needs what the earlier ones set up.
    for (auto step : {&Demo::StartRelay, &Demo::StartPhones, &Demo::Invite, &Demo::Link}) {
      Result<std::string> r = (this->*step)();
      if (!r) return Fail(r.error());
    }
    return {};
  }
  // Usable only after the "phones" step; until then the pointer is null.
  Driver& b() { return *b_; }
  // Usable only after "link". Restart replaces the driver, so a reference taken before it dangles
  // afterwards.
  Driver& d() { return *d_; }
  const std::string& a_on_b() const { return b_a_; }
  const std::string& b_on_a() const { return a_b_; }

 private:
  // Counts from the moment of the call, not from the start of the step: a step that waits three
  // times may take up to three limits or more.
  Deadline StepEnd() const { return In(o_.step_limit); }
  std::string Base() const { return "https://" + Host(); }
  // Right only once RelayUp has stored the port that the relay printed.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  // What a transcript shows of a driver's line: no message text, no invite
  // link and no link address (each opens a mailbox).
  std::string Mask(std::string line) const {
    constexpr std::string_view kLink = "\"link\":\"";
    for (size_t at = line.find(kLink); at != std::string::npos; at = line.find(kLink, at + 1)) {
      const size_t from = at + kLink.size();
      const size_t to = line.find('"', from);
      if (to == std::string::npos) break;
      // Only the text between the quotes goes: "link":"abc" becomes "link":"<hidden>", and the
      // rest of the line stays readable.
      line.replace(from, to - from, "<hidden>");
    }
    for (const auto& [what, text] : markers_) {
      // The search resumes at the replacement, which names the marker but does not contain its
      // full text, so the loop comes to an end.
      for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at)) {
        line.replace(at, text.size(), "<marker " + what + ">");
      }
    }
    return line;
  }

  Result<std::unique_ptr<Process>> Spawn(const std::string& name, const std::vector<std::string>& argv) {
    // The callback keeps `this`, so the Demo has to stay at its address while the process is in
    // use. Without the mask the transcripts would hold the marker texts, and NoMarkers would
    // report them.
    return Process::Start(name, argv, o_.logs, [this](std::string line) { return Mask(std::move(line)); });
  }

  // Port 0 leaves the choice to the system, and the relay's first output line tells which it was.
  // Restart passes the earlier number instead.
  Status RelayUp(int port) {
    Result<std::unique_ptr<Process>> p =
        Spawn("relay", {o_.relay_bin.string(), "--listen", "127.0.0.1:" + std::to_string(port), "--cert",
                        (work_ / "pki" / "leaf.pem").string(), "--key", (work_ / "pki" / "leaf.key").string(),
                        "--data", (work_ / "relay").string(), "--workers", "64"});
    if (!p) return Fail(p.error());
    relay_ = std::move(*p);
    // Waiting for this line also holds back the next steps until the relay has announced itself.
    std::optional<std::string> first = relay_->ReadLine(StepEnd());
    if (!first) return Fail(Problem("the relay printed no port (see relay.err)"));
    port_ = std::stoi(*first);
    return {};
  }

  // Gives a status in either case, from the wait or from the harder Stop, and has no failing
  // return; callers therefore read it without a check and compare it with 0.
  Result<int> RelayDown() {
    relay_->Signal(SIGTERM);
    std::optional<int> status = relay_->Wait(StepEnd());
    if (!status) status = relay_->Stop(milliseconds(2'000));
    relay_.reset();
    return *status;
  }

  // The folder is what makes a driver the same one again: a second start with the same `dir` finds
  // what the first left there.
  std::vector<std::string> PhoneArgs(const std::string& dir) const {
    return {o_.phone_bin.string(), "--dir",  (work_ / dir).string(), "--base", Base(), "--default-host", Host(),
            "--test-relay",        "--root", (work_ / "pki" / "root.pem").string()};
  }

  Result<std::unique_ptr<Driver>> StartDriver(const std::string& name, std::vector<std::string> args) {
    Result<std::unique_ptr<Process>> p = Spawn(name, args);
    if (!p) return Fail(p.error());
    return std::make_unique<Driver>(std::move(*p));
  }

  Result<std::unique_ptr<Driver>> StartDesk() {
    std::vector<std::string> args = PhoneArgs("d");
    // Inserted at index 1 because the program path must stay first: Process::Start runs argv[0].
    // Link and Unlink compare against this same name, so a change here has to be made there too.
    args.insert(args.begin() + 1, {"--linked", "--name", "Компьютер"});
    return StartDriver("d", args);
  }

  // Asks `check` until it says done or the step's time is up; between
  // tries it waits for the next line from `watch` (at most 200 ms), so a
  // change is seen as soon as the driver tells of it.
  Status Until(Driver& watch, const std::string& what, const std::function<Result<bool>()>& check) {
    // Taken once, so the tries share one limit. The check runs before the clock is read, which
    // gives the condition a last look after the final wait. An error from the check ends the wait
    // at once instead of being tried again.
    const Deadline end = StepEnd();
    while (true) {
      Result<bool> done = check();
      if (!done) return Fail(done.error());
      if (*done) return {};
      if (std::chrono::steady_clock::now() >= end) return Fail(Problem("timed out waiting until " + what));
      // With 50 ms left this waits 50 ms, not 200, and so does not run past the end.
      watch.Listen(std::min(end, In(milliseconds(200))));
    }
  }

  Result<std::vector<Line>> Read(Driver& d, const std::string& chat) {
    // Events that arrive ahead of the reply are not lost: the driver lists them while it waits.
    Result<Reply> r = d.Call({.cmd = "read", .chat = chat}, StepEnd());
    if (!r) return Fail(r.error());
    return std::move(r->lines);
  }

  Result<std::vector<ChatRow>> Chats(Driver& d) {
    Result<Reply> r = d.Call({.cmd = "chats"}, StepEnd());
    if (!r) return Fail(r.error());
    return std::move(r->chats);
  }

  // Waits until `chat` on `d` holds a line with `text` that `good` accepts.
  Status UntilLine(Driver& d, const std::string& chat, const std::string& text, const std::string& what,
                   const std::function<bool(const Line&)>& good = {}) {
    // A missing line and one that `good` refuses both mean "not yet". Only the first line with
    // this text is judged, which suffices because a marker is sent once.
    return Until(d, what, [&]() -> Result<bool> {
      Result<std::vector<Line>> lines = Read(d, chat);
      if (!lines) return Fail(lines.error());
      const Line* l = WithText(*lines, text);
      return l != nullptr && (!good || good(*l));
    });
  }

  // Waits until `d` lists `chat`.
  Status UntilChat(Driver& d, const std::string& chat, const std::string& what) {
    return Until(d, what, [&]() -> Result<bool> {
      Result<std::vector<ChatRow>> chats = Chats(d);
      if (!chats) return Fail(chats.error());
      for (const ChatRow& c : *chats) {
        if (c.chat == chat) return true;
      }
      return false;
    });
  }

  Status Send(Driver& d, const std::string& chat, const std::string& text) {
    // Success is the sending driver's answer alone; whether the text arrived elsewhere is for
    // UntilLine to find out.
    Result<Reply> r = d.Call({.cmd = "send", .text = text, .chat = chat}, StepEnd());
    if (!r) return Fail(r.error());
    return {};
  }

  Result<std::string> StartRelay() {
    // The files must exist before anything starts: the relay is given the leaf certificate and
    // key, the phones the root.
    relay::WriteTestPki(relay::MakeTestPki(), work_ / "pki");
    if (Status up = RelayUp(0); !up) return Fail(up.error());
    return "https on port " + std::to_string(port_) + ", pid " + std::to_string(relay_->pid());
  }

  Result<std::string> StartPhones() {
    // The tuples hold the address of the member to fill, so one loop body serves both phones. Link
    // later expects the name given to A.
    for (auto [driver, dir, name] : {std::tuple{&a_, "a", "Алиса"}, std::tuple{&b_, "b", "Борис"}}) {
      Result<std::unique_ptr<Driver>> d = StartDriver(dir, PhoneArgs(dir));
      if (!d) return Fail(d.error());
      *driver = std::move(*d);
      Result<Reply> named = (*driver)->Call({.cmd = "create", .name = name}, StepEnd());
      if (!named) return Fail(named.error());
    }
    return "A pid " + std::to_string(a_->process().pid()) + ", B pid " + std::to_string(b_->process().pid());
  }

  Result<std::string> Invite() {
    Result<Reply> invite = a_->Call({.cmd = "invite"}, StepEnd());
    if (!invite) return Fail(invite.error());
    // Kept for NoKeys, which searches the logs for its code.
    invite_ = invite->link;
    Result<Reply> accepted = b_->Call({.cmd = "accept", .text = invite->link}, StepEnd());
    if (!accepted) return Fail(accepted.error());
    b_a_ = accepted->contact;
    // A learns of B when B's greeting arrives.
    Status known = Until(*a_, "A lists B", [&]() -> Result<bool> {
      Result<std::vector<ChatRow>> chats = Chats(*a_);
      if (!chats) return Fail(chats.error());
      for (const ChatRow& c : *chats) {
        // A chat that is neither "self" nor prefixed with "g" is taken for B. That holds at this
        // point because B is the only one who has accepted an invite from A.
        if (c.chat != "self" && !c.chat.starts_with("g")) a_b_ = c.chat;
      }
      return !a_b_.empty();
    });
    if (!known) return Fail(known.error());
    return "B knows A as " + b_a_ + ", A knows B as " + a_b_;
  }

  Result<std::string> Link() {
    // Linking goes back and forth: D shows an address, A scans it and is told D's name, A allows
    // it, and D reports the name of the account it joined. Both names are compared with those
    // given at the start.
    Result<std::unique_ptr<Driver>> d = StartDesk();
    if (!d) return Fail(d.error());
    d_ = std::move(*d);
    std::optional<Event> address = d_->AwaitEvent("address", 0, StepEnd());
    if (!address) return Fail(Problem("D showed no link address"));
    address_ = address->link;
    Result<Reply> scan = a_->Call({.cmd = "scan", .text = address->link}, StepEnd());
    if (!scan) return Fail(scan.error());
    if (scan->name != "Компьютер") return Fail(Problem("A was asked about \"" + scan->name + "\""));
    Result<Reply> allow = a_->Call({.cmd = "allow", .ok = true}, StepEnd());
    if (!allow) return Fail(allow.error());
    std::optional<Event> linked = d_->AwaitEvent("linked", 0, StepEnd());
    if (!linked) return Fail(Problem("D never said it was linked"));
    if (linked->name != "Алиса") return Fail(Problem("D linked to \"" + linked->name + "\""));
    return "D linked to " + linked->name;
  }

  Result<std::string> TextFromB() {
    // operator[] would quietly add an empty text for an unknown key, so the names used in the
    // steps must match the constructor's list. The reference stays valid, as map entries do not
    // move.
    const std::string& text = markers_["b-text"];
    if (Status s = Send(*b_, b_a_, text); !s) return Fail(s.error());
    auto from_b = [&](const Line& l) { return !l.mine; };
    if (Status s = UntilLine(*a_, a_b_, text, "the text shows on A", from_b); !s) return Fail(s.error());
    // The desktop holds the account's contacts under the same IDs.
    if (Status s = UntilChat(*d_, a_b_, "D lists B"); !s) return Fail(s.error());
    if (Status s = UntilLine(*d_, a_b_, text, "the text shows on D", from_b); !s) return Fail(s.error());
    return "on A and on D";
  }

  Result<std::string> TextFromDesk() {
    const std::string& text = markers_["d-text"];
    if (Status s = Send(*d_, a_b_, text); !s) return Fail(s.error());
    // A and D share one account, so the same text must count as received on B but as sent on A.
    auto theirs = [](const Line& l) { return !l.mine; };
    auto mine = [](const Line& l) { return l.mine; };
    if (Status s = UntilLine(*b_, b_a_, text, "D's text reaches B", theirs); !s) return Fail(s.error());
    if (Status s = UntilLine(*a_, a_b_, text, "A shows D's text as sent", mine); !s) return Fail(s.error());
    return "on B, and on A as sent";
  }

  Result<std::string> Photo() {
    fs::create_directories(work_ / "files");
    // The marker goes into the metadata, not into a message, so this step tests the cleaning of
    // the file.
    Result<Bytes> jpeg = PhotoWithMetadata(markers_["photo"]);
    if (!jpeg) return Fail(jpeg.error());
    const fs::path in = work_ / "files" / "camera.jpg";
    const fs::path out = work_ / "files" / "saved.jpg";
    if (Status s = WriteFile(in, *jpeg); !s) return Fail(s.error());
    Result<Reply> sent = b_->Call({.cmd = "photo", .chat = b_a_, .file = in.string()}, StepEnd());
    if (!sent) return Fail(sent.error());
    std::string msg;
    Status ready = Until(*d_, "D has the photo's bytes", [&]() -> Result<bool> {
      Result<std::vector<Line>> lines = Read(*d_, a_b_);
      if (!lines) return Fail(lines.error());
      for (const Line& l : *lines) {
        // An empty `msg` means "not yet". The sender's line may show before the picture can be
        // saved, hence the test of `ready`.
        if (l.photo && !l.mine && l.ready) msg = l.id;
      }
      return !msg.empty();
    });
    if (!ready) return Fail(ready.error());
    Result<Reply> saved = d_->Call({.cmd = "save", .chat = a_b_, .file = out.string(), .msg = msg}, StepEnd());
    if (!saved) return Fail(saved.error());
    Result<Bytes> got = ReadFile(out);
    if (!got) return Fail(got.error());
    // The size is compared as well, so a copy that was scaled on the way fails even when its
    // metadata is gone.
    if (Status clean = CheckCleanPhoto(*got, kPhotoWidth, kPhotoHeight); !clean) {
      return Fail(Problem("the photo on D: " + clean.error().Message()));
    }
    return std::to_string(jpeg->size()) + " bytes sent, " + std::to_string(got->size()) + " bytes saved, clean";
  }

  Result<std::string> Group() {
    Result<Reply> made = a_->Call({.cmd = "group", .name = "Проект", .members = {a_b_}}, StepEnd());
    if (!made) return Fail(made.error());
    const std::string g = made->chat;
    // Invite tells groups from contacts by this same prefix.
    if (!g.starts_with("g")) return Fail(Problem("the group's chat is \"" + g + "\""));
    group_ = g;
    // The group has one ID on all three drivers, whereas B goes by a_b_ on A and A by b_a_ on B.
    if (Status s = UntilChat(*d_, g, "D lists the group"); !s) return Fail(s.error());
    const std::string& text = markers_["group"];
    // Sent from D rather than A, so that the checks below cover both directions: received on B,
    // and shown on A as the account's own.
    if (Status s = Send(*d_, g, text); !s) return Fail(s.error());
    if (Status s = UntilChat(*b_, g, "B lists the group"); !s) return Fail(s.error());
    if (Status s = UntilLine(*b_, g, text, "B receives D's group text", [](const Line& l) { return !l.mine; });
        !s) {
      return Fail(s.error());
    }
    if (Status s = UntilLine(*a_, g, text, "A shows the group text as sent", [](const Line& l) { return l.mine; });
        !s) {
      return Fail(s.error());
    }
    Result<Reply> seen = b_->Call({.cmd = "seen", .chat = g}, StepEnd());
    if (!seen) return Fail(seen.error());
    // D wrote the text, yet the mark has to reach A too, as both show the account's messages.
    auto is_seen = [](const Line& l) { return l.seen; };
    if (Status s = UntilLine(*a_, g, text, "B's seen mark reaches A", is_seen); !s) return Fail(s.error());
    if (Status s = UntilLine(*d_, g, text, "B's seen mark reaches D", is_seen); !s) return Fail(s.error());
    return "group " + g + ": B got D's text, A the copy, both B's seen mark";
  }

  // Asks `d` to quit: it must exit 0 having said nothing but events and the
  // replies it was asked for.
  static Status Quits(Driver& d, const std::string& name) {
    if (const int status = d.Quit(milliseconds(20'000)); status != 0) {
      return Fail(Problem(name + " exited with " + std::to_string(status)));
    }
    // Counted after Quit, which reads until the output ends or the grace is over, so the last
    // words are included.
    if (const size_t strays = d.Strays(); strays != 0) {
      return Fail(Problem(name + " wrote " + std::to_string(strays) +
                          " lines that were neither events nor awaited replies (see its transcript)"));
    }
    return {};
  }

  // Notes what D shows, stops D, sends a text in its absence, restarts the relay, then starts D
  // again from its old folder and compares. It needs the chat from Invite and the one from Group.
  Result<std::string> Restart() {
    // What D shows before it stops.
    std::map<std::string, std::vector<Line>> before;
    for (const std::string& chat : {a_b_, group_}) {
      Result<std::vector<Line>> lines = Read(*d_, chat);
      if (!lines) return Fail(lines.error());
      before[chat] = std::move(*lines);
    }
    if (Status s = Quits(*d_, "D"); !s) return Fail(s.error());
    // A text that waits on the relay while D is away.
    const std::string& offline = markers_["offline"];
    if (Status s = Send(*b_, b_a_, offline); !s) return Fail(s.error());
    // Once A has the text, it has passed through the relay, so stopping the relay next cannot
    // catch it still on its way from B.
    if (Status s = UntilLine(*a_, a_b_, offline, "A gets the text sent while D is away"); !s) return Fail(s.error());
    Result<int> down = RelayDown();
    if (*down != 0) return Fail(Problem("the relay exited with " + std::to_string(*down)));
    // Copied because RelayUp overwrites port_. The number must stay the same: A and B keep running
    // with the address they were started with.
    const int port = port_;
    if (Status up = RelayUp(port); !up) return Fail(up.error());
    if (port_ != port) return Fail(Problem("the relay came back on another port"));
    Result<std::unique_ptr<Driver>> d = StartDesk();
    if (!d) return Fail(d.error());
    // The old Driver is destroyed by this assignment; its process has already exited in Quits.
    d_ = std::move(*d);
    // The same account again: it answers and shows no new link address.
    Result<std::vector<ChatRow>> chats = Chats(*d_);
    if (!chats) return Fail(chats.error());
    // Count knows only the events read so far. The call to Chats read up to its reply, so an
    // address announced before that would be in the list.
    if (d_->Count("address") != 0) return Fail(Problem("D offered a new link address after the restart"));
    if (Status s = UntilLine(*d_, a_b_, offline, "D gets the text sent while it was away"); !s) return Fail(s.error());
    const std::string& after = markers_["after"];
    if (Status s = Send(*b_, b_a_, after); !s) return Fail(s.error());
    if (Status s = UntilLine(*d_, a_b_, after, "D gets a text after the restart"); !s) return Fail(s.error());
    if (Status s = UntilLine(*a_, a_b_, after, "A gets a text after the restart"); !s) return Fail(s.error());
    // Nothing lost, nothing twice.
    for (const auto& [chat, old] : before) {
      Result<std::vector<Line>> now = Read(*d_, chat);
      if (!now) return Fail(now.error());
      std::map<std::string, int> ids;
      for (const Line& l : *now) {
        // The first sight of an ID makes its count 1, a second makes it 2 and fails the step.
        if (++ids[l.id] > 1) return Fail(Problem("line " + l.id + " shows twice in " + chat));
      }
      for (const Line& l : old) {
        // New lines are welcome, as two texts were sent since the snapshot; only a missing old one
        // is an error.
        if (!ids.contains(l.id)) return Fail(Problem("line " + l.id + " of " + chat + " is gone after the restart"));
      }
      for (const auto& [what, text] : markers_) {
        // Catches what the ID check cannot: one text stored twice under two different IDs.
        if (CountText(*now, text) > 1) return Fail(Problem("the " + what + " text shows twice in " + chat));
      }
    }
    return "D and the relay restarted from their folders; nothing lost or doubled";
  }

  Result<std::string> Unlink() {
    Result<Reply> devices = a_->Call({.cmd = "devices"}, StepEnd());
    if (!devices) return Fail(devices.error());
    std::string dev;
    for (const engine::DeviceInfo& row : devices->devices) {
      // The test of `This` leaves out the device that is asking; the name is the one StartDesk
      // gave to D.
      if (!row.This && row.Name == "Компьютер") dev = row.ID.ToText();
    }
    if (dev.empty()) return Fail(Problem("A does not list D"));
    Result<Reply> unlinked = a_->Call({.cmd = "unlink", .dev = dev}, StepEnd());
    if (!unlinked) return Fail(unlinked.error());
    if (!d_->AwaitEvent("unlinked", 0, StepEnd())) return Fail(Problem("D never learnt it was unlinked"));
    return "device " + dev;
  }

  Result<std::string> StopAll() {
    // D's remaining words come in as it quits: it must not learn twice.
    for (auto [driver, name] : {std::pair{&d_, "D"}, std::pair{&a_, "A"}, std::pair{&b_, "B"}}) {
      if (Status s = Quits(**driver, name); !s) return Fail(s.error());
      // The Driver outlives its process, so its event list can still be counted here. One
      // "unlinked" came in the step before; a second would make this 2.
      if (driver == &d_ && d_->Count("unlinked") != 1) {
        return Fail(Problem("D said unlinked " + std::to_string(d_->Count("unlinked")) + " times"));
      }
    }
    Result<int> down = RelayDown();
    if (*down != 0) return Fail(Problem("the relay exited with " + std::to_string(*down)));
    return "every process exited 0";
  }

  Result<std::string> NoMarkers() {
    std::vector<Needle> needles;
    for (const auto& [what, text] : markers_) needles.push_back({"the " + what + " marker", ToBytes(text)});
    // The "files" folder is left out, because camera.jpg holds the photo marker on purpose.
    const std::vector<fs::path> where = {o_.logs, work_ / "relay", work_ / "a", work_ / "b", work_ / "d"};
    std::vector<std::string> found = FindLeaks(where, needles);
    if (!found.empty()) return Fail(Problem(Join(found)));
    return std::to_string(needles.size()) + " markers in no log, relay file or driver file";
  }

  Result<std::string> NoKeys() {
    std::vector<Needle> needles;
    for (const char* dir : {"a", "b", "d"}) {
      Result<Bytes> key = ReadFile(work_ / dir / "vault.key");
      if (!key) return Fail(key.error());
      // Five forms for each of three keys, and the two link codes below, make 17 needles.
      for (Needle& n : KeyForms(std::string(dir) + "'s vault key", *key)) needles.push_back(std::move(n));
    }
    // The invite link and the link address carry mailbox secrets.
    for (const auto& [what, link] : {std::pair{"the invite link", invite_}, std::pair{"the link address", address_}}) {
      const size_t code = link.find('#');
      if (code == std::string::npos) return Fail(Problem(std::string(what) + " has no code"));
      needles.push_back({what, ToBytes(link.substr(code + 1))});
    }
    // Just the logs, since the drivers' own folders hold the vault.key files and would match.
    std::vector<std::string> found = FindLeaks({o_.logs}, needles);
    if (!found.empty()) return Fail(Problem(Join(found)));
    return "the three vault keys, the invite link and the link address in no log";
  }

  static std::string Join(const std::vector<std::string>& items) {
    std::string out;
    // The items "x" and "y" become "x; y", with no separator in front of the first.
    for (const std::string& s : items) out += (out.empty() ? "" : "; ") + s;
    return out;
  }

  // A reference, so the caller's options must live as long as the Demo does, and with Stage as
  // long as the stage.
  const RunOptions& o_;
  fs::path work_;
  std::map<std::string, std::string> markers_;
  int port_ = 0;
  std::unique_ptr<Process> relay_;
  // Declared after relay_ and so destroyed before it: drivers still running are stopped while the
  // relay is up.
  std::unique_ptr<Driver> a_, b_, d_;
  std::string a_b_;  // B's contact ID on A (and on D)
  std::string b_a_;  // A's contact ID on B
  std::string group_;
  std::string invite_;
  std::string address_;
};

}  // namespace

namespace {

// The scratch folder of one run, and the log folder made if missing.
std::optional<fs::path> MakeFolders(const RunOptions& options) {
  std::error_code ec;
  fs::create_directories(options.logs, ec);
  // Each process appends to its logs (the relay and D start twice): clear
  // what an earlier run left.
  std::error_code ignored;
  for (const char* name : {"relay", "a", "b", "d"}) {
    for (const char* kind : {".err", ".out"}) fs::remove(options.logs / (std::string(name) + kind), ignored);
  }
  std::string pattern = (fs::temp_directory_path() / "zelvo-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so `pattern` is the real path afterwards. When
  // the log folder failed, `ec` ends the test early and no scratch folder is made.
  if (ec || mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

}  // namespace

// `work` has to stay ahead of `demo`: members are initialised in the order of declaration, and the
// Demo is built from it.
struct Stage::Parts {
  Parts(const RunOptions& o, fs::path w) : work(std::move(w)), demo(o, work), keep(o.keep) {}
  ~Parts() {
    std::error_code ec;
    if (!keep) fs::remove_all(work, ec);
  }
  fs::path work;
  Demo demo;
  bool keep;
};

Result<std::unique_ptr<Stage>> Stage::Set(const RunOptions& options) {
  std::optional<fs::path> work = MakeFolders(options);
  if (!work) return Fail(Problem("cannot make the log or scratch folder"));
  std::unique_ptr<Stage> stage(new Stage());
  stage->parts_ = std::make_unique<Parts>(options, *work);
  // On failure `stage` goes out of scope here, which also ends the processes that did start.
  if (Status up = stage->parts_->demo.SetUp(); !up) return Fail(up.error());
  return stage;
}

// Defaulted here, where Parts is a complete type, as deleting it through parts_ requires.
Stage::~Stage() = default;
Driver& Stage::b() { return parts_->demo.b(); }
Driver& Stage::d() { return parts_->demo.d(); }
const std::string& Stage::a_on_b() const { return parts_->demo.a_on_b(); }
const std::string& Stage::b_on_a() const { return parts_->demo.b_on_a(); }

bool RunAll(const RunOptions& options, std::ostream& out) {
  std::optional<fs::path> made = MakeFolders(options);
  if (!made) {
    out << json::Encode(StepLine{.step = "setup", .detail = "cannot make the log or scratch folder"}) << std::endl;
    return false;
  }
  const fs::path work = *made;
  std::error_code ec;
  bool all = true;
  {
    // The inner scope ends the Demo, and with it the processes, before the folder they work in is
    // removed.
    Demo demo(options, work);
    for (auto& [name, step] : demo.Steps()) {
      const auto start = std::chrono::steady_clock::now();
      Result<std::string> r = step();
      const auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
      // A good step reports its own detail, a failed one the error's text. std::endl flushes, so a
      // reader sees the result as soon as the step is over.
      out << json::Encode(StepLine{.step = name, .ok = r.has_value(), .ms = ms,
                                   .detail = r ? *r : r.error().Message()})
          << std::endl;
      if (!r) {
        all = false;
        // The remaining steps build on this one and are left out, without a line of their own.
        break;
      }
    }
  }  // every process still running is stopped here
  if (!options.keep) fs::remove_all(work, ec);
  return all;
}

}  // namespace zelvo::demo
