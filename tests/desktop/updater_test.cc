/*
 * Runs the desktop updater and its runner against a live relay that serves a program and a signed
 * release list from a scratch folder. A check reads the list, tests this platform's record,
 * downloads the program and leaves both in the update folder, where Pending() examines them again
 * before the runner swaps the program in. Refusals are judged by the error, the removed folder and
 * the relay's count of downloads. The runner tests reuse the same updater and folder, and their
 * hooks write into one list so that the order of calls can be compared. Clock, scheduler and
 * pauses are replaced by manual ones.
 */
#include "desktop/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/encoding.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "desktop/linux/program_swap.h"
#include "desktop/update_runner.h"
#include "store/live_relay.h"
#include "store/support/scratch_dir.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;
using store::testing::LiveRelay;

// Opening the stream truncates an earlier file, so a test can publish again under the same name.
// The stream is a temporary: it is flushed and closed when the statement ends, before the relay is
// asked for the file.
void writeBytes(const fs::path& p, ByteView b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string signOver(const crypto::Ed25519PrivateKey& key, const std::string& message) {
  auto sig = key.Sign(ByteView(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  return Base64(sig);
}

// A relay serving a downloads folder, a release signing key, and an updater
// for build 47 that trusts it.
class UpdaterTest : public ::testing::Test {
 protected:
  // Runs after the members below are initialised, so the scratch paths, key and preferences exist
  // already. The downloads folder is made before the relay that serves it starts.
  UpdaterTest() {
    fs::create_directories(downloads);
    relay::RelayOptions options;
    options.downloads_dir = downloads;
    relay = std::make_unique<LiveRelay>(options);
    client = std::make_unique<store::Client>(store::NewClient(relay->Base(), relay->TestMode()));
    u.Base = relay->Base();
    u.Cur = 47;
    u.Pub = Bytes(key.PublicKey().begin(), key.PublicKey().end());
    // Only the path is set; the folder is not created here, so a test that finds it knows the
    // updater or the test itself made it. Its parent is the folder UpdateRunnerTest uses as the
    // program's root.
    u.Dir = scratch.path() / "root" / "update";
    u.Get = [this](std::stop_token stop, std::string_view address) { return client->Download(stop, address); };
    u.Now = &clock;
    u.prefs = prefs.get();
    u.writes.pause = [](std::chrono::milliseconds) {};
  }

  // A record for `program` at `build`, signed.
  Update record(const Bytes& program, int64_t build) {
    Update r;
    r.Version = "0.9.0";
    r.Build = build;
    r.File = "zelvo";
    r.SHA256 = Hex(crypto::Sha256(program));
    r.Size = static_cast<int64_t>(program.size());
    // Signed last, because Message() is built from the record's fields. A test that changes a
    // signed field afterwards has to sign again if it wants the signature to fit.
    r.Sig = signOver(key, r.Message());
    return r;
  }

  // Serves `program` and a release list holding `r` for this platform.
  void publish(const Bytes& program, const Update& r) {
    writeBytes(downloads / kReleaseFile, program);
    std::string list = std::string(R"({"linux-x86_64":)") + json::Encode(r) + "}";
    writeBytes(downloads / "versions.json", ByteView(reinterpret_cast<const uint8_t*>(list.data()), list.size()));
  }

  // Counts requests for the program alone, not for the release list, so a test can tell a refusal
  // before the download from one after it.
  int64_t programDownloads() const { return relay->Requests(std::string("/download/") + kReleaseFile); }

  // Declaration order matters here: scratch comes first because the initialisers of downloads and
  // prefs use its path, and u comes last so that it is destroyed before the client, clock and
  // preferences it refers to.
  store::testkit::ScratchDir scratch;
  fs::path downloads = scratch.path() / "downloads";
  std::unique_ptr<LiveRelay> relay;
  std::unique_ptr<store::Client> client;
  crypto::Ed25519PrivateKey key = crypto::NewEd25519();
  ManualClock clock;
  std::unique_ptr<Prefs> prefs = LoadPrefs(scratch.path() / "desktop.json");
  Bytes program = crypto::Rand(300'000);
  Updater u;
};

TEST_F(UpdaterTest, ANewerSignedReleaseIsDownloadedOnceAndWaits) {
  Update r = record(program, 48);
  publish(program, r);
  auto first = u.Fetch({});
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->record, r);
  EXPECT_EQ((*first)->file, u.Dir / "zelvo.new");
  struct stat st {};
  // The mask 0777 drops the file type bits, leaving the permissions: the folder is open to its
  // owner alone, and the record can be read and written by its owner alone.
  ASSERT_EQ(::stat(u.Dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((u.Dir / "update.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(u.Dir / "zelvo.new.part"));
  EXPECT_EQ(prefs->Snap().UpdAt, clock.NowSeconds().count());

  // The second check returns the update that is already waiting. The relay's count stays at 1,
  // which shows that the 300,000 bytes were not fetched again.
  auto second = u.Fetch({});
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ((*second)->record, r);
  EXPECT_EQ(programDownloads(), 1);
  ASSERT_TRUE(u.Pending());
  EXPECT_EQ(u.Pending()->record, r);
}

// The download reaches stable storage before it takes the name "zelvo.new"
// and before its record is written: a power cut never leaves a record
// beside a program file whose bytes were not all kept.
TEST_F(UpdaterTest, TheDownloadIsFlushedBeforeItIsRenamedAndRecorded) {
  std::vector<std::string> steps;
  // Both replacements note the step and then call the real function, so the files are still
  // written and renamed and Fetch can succeed.
  u.writes.flush = [&](int fd, const fs::path& path) {
    steps.push_back("flush " + path.filename().string());
    return AtomicWriteOptions::FlushFile(fd, path);
  };
  u.writes.rename = [&](const fs::path& from, const fs::path& to) {
    steps.push_back("rename " + from.filename().string() + " to " + to.filename().string());
    return AtomicWriteOptions::RenameFile(from, to);
  };
  publish(program, record(program, 48));
  auto r = u.Fetch({});
  ASSERT_TRUE(r && r->has_value());
  // The whole list is compared, so an extra, absent or reordered step fails. Program and record
  // follow the same pattern: flush under a temporary name, then rename.
  EXPECT_EQ(steps, (std::vector<std::string>{"flush zelvo.new.part", "rename zelvo.new.part to zelvo.new",
                                             "flush update.json.new", "rename update.json.new to update.json"}));
}

// A build without an update-signing key trusts no record: a check asks the
// relay nothing, a record that verifies under a real key is refused before
// it is looked at, and a waiting update from before is not kept.
TEST_F(UpdaterTest, WithoutAKeyEveryRecordIsRefusedBeforeVerification) {
  Update r = record(program, 48);
  publish(program, r);
  ASSERT_TRUE(u.Fetch({}));
  ASSERT_TRUE(u.Pending());

  // The key is taken away after a successful check, so there is a waiting update whose removal can
  // be seen. Both request counts below stay at the 1 left by that first check.
  u.Pub.clear();
  auto fetched = u.Fetch({});
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().Is(ErrNoUpdateKey())) << fetched.error().Message();
  EXPECT_EQ(relay->Requests("/download/versions.json"), 1);
  EXPECT_EQ(programDownloads(), 1);
  EXPECT_FALSE(u.Pending());
  EXPECT_FALSE(fs::exists(u.Dir));

  // Before the record's own rules, too: the refusal never depends on what
  // the record holds.
  Update corrupt = r;
  // With a key this hash would make the record corrupt. Getting ErrNoUpdateKey for it as well
  // shows that the key is looked at first.
  corrupt.SHA256 = "not hex";
  for (const Update& each : {r, corrupt}) {
    Status s = each.Check(ByteView(), 47);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrNoUpdateKey())) << s.error().Message();
  }
}

// The record is valid, but its build 47 equals u.Cur, and only a higher build counts as an update.
// The result is an empty optional, not an error.
TEST_F(UpdaterTest, TheRunningBuildIsNoUpdateAndLeavesNoFolder) {
  publish(program, record(program, 47));
  auto r = u.Fetch({});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(fs::exists(u.Dir));
  EXPECT_EQ(programDownloads(), 0);
}

TEST_F(UpdaterTest, BadRecordsAreRefusedAndTheFolderGoes) {
  struct Case {
    const char* name;
    std::function<void(Update&)> spoil;
    const Error& want;
  };
  // The signature cases need a record that is otherwise well formed. An Ed25519 signature has 64
  // bytes, so 63 cannot fit. The size cases are signed again, so that only the size rule can
  // refuse them. The last three keep the signature made before the change and still expect
  // ErrRecordCorrupt, not a mismatch.
  const std::vector<Case> cases = {
      {"signed over another size",
       [&](Update& r) {
         Update other = r;
         other.Size += 1;
         r.Sig = signOver(key, other.Message());
       },
       ErrSignatureMismatch()},
      {"63-byte signature", [&](Update& r) { r.Sig = Base64(crypto::Rand(63)); }, ErrSignatureMismatch()},
      {"signature not base64", [&](Update& r) { r.Sig = "not base64!"; }, ErrSignatureMismatch()},
      {"signed by another key",
       [&](Update& r) { r.Sig = signOver(crypto::NewEd25519(), r.Message()); },
       ErrSignatureMismatch()},
      {"another platform's release",
       [&](Update& r) {
         std::string msg = r.Message();
         // Message() begins with the label, so swapping it gives the text another platform would
         // sign. The key is right and the other fields are equal; the label alone makes the
         // signature fail.
         msg.replace(0, std::string(kUpdateLabel).size(), "ZELVO-WIN-UPDATE-1");
         r.Sig = signOver(key, msg);
       },
       ErrSignatureMismatch()},
      {"size 0", [&](Update& r) { r.Size = 0; r.Sig = signOver(key, r.Message()); }, ErrRecordCorrupt()},
      {"size above 200 MiB",
       [&](Update& r) {
         // One byte above the limit: 200 * 1024 * 1024 = 209,715,200.
         r.Size = 209'715'201;
         r.Sig = signOver(key, r.Message());
       },
       ErrRecordCorrupt()},
      {"hash in capitals", [&](Update& r) { for (char& c : r.SHA256) c = static_cast<char>(std::toupper(c)); },
       ErrRecordCorrupt()},
      {"version with a space", [&](Update& r) { r.Version = "1 0"; }, ErrRecordCorrupt()},
      {"build 0", [&](Update& r) { r.Build = 0; }, ErrRecordCorrupt()},
  };
  for (const auto& c : cases) {
    Update r = record(program, 48);
    c.spoil(r);
    publish(program, r);
    fs::create_directories(u.Dir);  // a folder from before must go too
    auto got = u.Fetch({});
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().SameAs(c.want)) << c.name << ": " << got.error().Message();
    EXPECT_FALSE(fs::exists(u.Dir)) << c.name;
  }
  // The count covers all the cases together: each record was refused before its program was asked
  // for.
  EXPECT_EQ(programDownloads(), 0);
}

TEST_F(UpdaterTest, AFileThatDoesNotMatchItsRecordIsNeverKept) {
  struct Case {
    const char* name;
    Bytes served;
    std::string want;
  };
  Bytes longer = program;
  longer.push_back(7);
  Bytes shorter(program.begin(), program.end() - 1);
  Bytes changed = program;
  // One flipped bit keeps the length at 300,000, so the size check passes and only the SHA-256 can
  // tell the files apart. The other two cases stop at the size, for example "got 300001 bytes,
  // want 300000".
  changed[1000] ^= 1;
  const std::string n = std::to_string(program.size());
  const std::vector<Case> cases = {
      {"one byte more", longer, "update: file does not match the record: got " + std::to_string(program.size() + 1) +
                                    " bytes, want " + n},
      {"one byte less", shorter, "update: file does not match the record: got " + std::to_string(program.size() - 1) +
                                     " bytes, want " + n},
      {"another file", changed, "update: file does not match the record: SHA-256"},
  };
  for (const auto& c : cases) {
    Update r = record(program, 48);
    publish(c.served, r);
    auto got = u.Fetch({});
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    EXPECT_TRUE(got.error().Is(ErrFileMismatch())) << c.name;
    EXPECT_FALSE(fs::exists(u.Dir)) << c.name;
  }
}

TEST_F(UpdaterTest, TheReleaseListIsBoundedAndNeedsThisPlatform) {
  Update r = record(program, 48);
  writeBytes(downloads / kReleaseFile, program);
  auto serve = [&](const std::string& list) {
    writeBytes(downloads / "versions.json", ByteView(reinterpret_cast<const uint8_t*>(list.data()), list.size()));
  };
  std::string good = std::string(R"({"linux-x86_64":)") + json::Encode(r) + "}";
  // JSON allows trailing spaces, so the padded list stays valid and its length alone decides. This
  // one is kMaxReleaseList + 1 bytes long and is refused; the next is exactly kMaxReleaseList and
  // is read.
  serve(good + std::string(kMaxReleaseList + 1 - good.size(), ' '));
  auto over = u.Fetch({});
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().SameAs(ErrListNotRead()));
  serve(good + std::string(kMaxReleaseList - good.size(), ' '));
  auto fits = u.Fetch({});
  ASSERT_TRUE(fits) << fits.error().Message();
  EXPECT_TRUE(fits->has_value());
  // Drops the update just downloaded, so the lists below are checked with nothing waiting.
  u.Clean();

  // A list without an entry for this platform, or with null in its place, means there is no update
  // and is not an error. Text that does not parse, as in the last step, is one.
  for (const std::string& list : {std::string(R"({"windows":)") + json::Encode(r) + "}", std::string(R"({"linux-x86_64":null})"),
                                  std::string("{}")}) {
    serve(list);
    auto none = u.Fetch({});
    ASSERT_TRUE(none) << list;
    EXPECT_FALSE(none->has_value()) << list;
  }
  serve("[1,2");
  auto broken = u.Fetch({});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().SameAs(ErrListNotRead()));
}

TEST_F(UpdaterTest, AWaitingUpdateIsTrustedOnlyWhileItStillChecksOut) {
  Update r = record(program, 48);
  publish(program, r);
  ASSERT_TRUE(u.Fetch({}));
  ASSERT_TRUE(u.Pending());

  // A link planted in the file's place is not followed, even to the right bytes.
  fs::path elsewhere = scratch.path() / "elsewhere";
  // The copy has the right size and hash, so the link itself is the only reason to refuse. The
  // cleanup must remove the link and leave its target, which is why elsewhere is checked
  // afterwards.
  fs::copy_file(u.Dir / "zelvo.new", elsewhere);
  fs::remove(u.Dir / "zelvo.new");
  fs::create_symlink(elsewhere, u.Dir / "zelvo.new");
  EXPECT_FALSE(u.Pending());
  EXPECT_FALSE(fs::exists(u.Dir));
  EXPECT_TRUE(fs::exists(elsewhere));

  // Once this build runs, the record is spent.
  ASSERT_TRUE(u.Fetch({}));
  // The folder was removed above, so the update was fetched afresh. Raising Cur to the record's
  // build 48 stands for the restart into it: the record is no longer newer and is cleared away.
  u.Cur = 48;
  EXPECT_FALSE(u.Pending());
  EXPECT_FALSE(fs::exists(u.Dir));

  // A folder without a record goes as well.
  fs::create_directories(u.Dir);
  EXPECT_FALSE(u.Pending());
  EXPECT_FALSE(fs::exists(u.Dir));
}

TEST_F(UpdaterTest, ChecksFallDueByTheClock) {
  struct Case {
    const char* name;
    int64_t updAtFromNow;  // seconds; 0 means never checked
    bool due;
    bool dueOpen;
  };
  // Due() turns true at 6 hours, 21,600 s, and not at 21,599; DueOpen() does so at 60 s and not at
  // 59. A stored time slightly in the future, 1,800 s, still counts as recent, but one 7,200 s
  // ahead makes both due, so a clock set back cannot hold up checks for long.
  const std::vector<Case> cases = {
      {"never checked", 0, true, true},
      {"just now", -1, false, false},
      {"59 s ago", -59, false, false},
      {"60 s ago", -60, false, true},
      {"just under 6 h ago", -6 * 3600 + 1, false, true},
      {"6 h ago", -6 * 3600, true, true},
      {"half an hour ahead", 1800, false, false},
      {"the clock was set back 2 h", 7200, true, true},
  };
  for (const auto& c : cases) {
    int64_t now = clock.NowSeconds().count();
    // Zero is stored as it is, not added to now, because it marks "never checked". That is also
    // why "just now" uses -1.
    ASSERT_TRUE(prefs->Update([&](PrefsFields& p) { p.UpdAt = c.updAtFromNow == 0 ? 0 : now + c.updAtFromNow; }));
    EXPECT_EQ(u.Due(), c.due) << c.name;
    EXPECT_EQ(u.DueOpen(), c.dueOpen) << c.name;
  }
  // Without preferences there is no stored time to go by, and a check counts as due.
  u.prefs = nullptr;
  EXPECT_TRUE(u.Due());
}

// The program around the updater: a window that is shown or not, a bridge
// that is locked or in a call, and records of what the runner asked for.
class UpdateRunnerTest : public UpdaterTest {
 protected:
  UpdateRunnerTest() {
    root = scratch.path() / "root";
    fs::create_directories(root);
    // Three bytes in place of the running program. Later tests tell by content or size whether
    // this file or the downloaded one is in place.
    std::ofstream(root / "zelvo") << "old";
    hooks.windowExists = [] { return true; };
    hooks.shown = [this] { return shown.load(); };
    hooks.locked = [this] { return locked.load(); };
    hooks.inCall = [this] { return inCall.load(); };
    hooks.sealed = [this] { return sealed.load(); };
    hooks.setTrayItem = [this](bool on) { note(on ? "tray:on" : "tray:off"); };
    hooks.quit = [this] { note("quit"); };
    hooks.warnInCall = [this] { note("warn"); };
    hooks.releaseInstance = [this] { note("release"); };
    hooks.takeInstance = [this] { note("take"); };
    // Apply and Revert are the real ones, so files under root are truly swapped; only their sleeps
    // are removed.
    hooks.apply = [](const fs::path& r, const fs::path& f) { return Apply(r, f, fastSwap()); };
    hooks.revert = [](const fs::path& r) { return Revert(r, fastSwap()); };
    hooks.relaunch = [this](const fs::path&, const std::vector<std::string>& args) -> Status {
      // The line is noted before the failure is returned, so a start that fails still shows up in
      // the list with its arguments.
      std::string line = "relaunch";
      for (const auto& a : args) line += " " + a;
      note(line);
      if (!relaunchWorks) return Fail(Error::New("exec format error"));
      return {};
    };
  }

  static SwapOptions fastSwap() {
    SwapOptions o;
    o.sleep = [](std::chrono::milliseconds) {};
    return o;
  }

  void note(std::string s) {
    // The lock is needed because the runner's loop can call the hooks from its own thread while
    // the test reads the list. For the same reason the flags the hooks read are atomic.
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mu);
    return seen;
  }

  std::unique_ptr<UpdateRunner> runner() { return std::make_unique<UpdateRunner>(u, root, hooks, sched); }

  fs::path root;
  ManualScheduler sched;
  UpdateHooks hooks;
  std::atomic<bool> shown{true}, locked{false}, inCall{false}, sealed{false};
  bool relaunchWorks = true;
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST_F(UpdateRunnerTest, TheRestartWaitsUntilItDisturbsNobody) {
  struct Case {
    const char* name;
    bool call, locked, sealed, shown;
    bool restarts;
  };
  // A call blocks the restart in each case. Without one, a locked program may restart even when
  // shown, and an unlocked one only when it is hidden and has no PIN, since with a PIN the user
  // would come back to a locked program.
  const std::vector<Case> cases = {
      {"locked, no call", false, true, true, true, true},
      {"open, no PIN, hidden", false, false, false, false, true},
      {"open, no PIN, shown", false, false, false, true, false},
      {"open with a PIN, hidden", false, false, true, false, false},
      {"locked during a call", true, true, false, false, false},
      {"hidden during a call", true, false, false, false, false},
  };
  publish(program, record(program, 48));
  for (const auto& c : cases) {
    auto r = runner();
    // Each case has a new runner, but the first case's download stays in the folder. Later fetches
    // find it there, hence the single download counted at the end.
    ASSERT_TRUE(r->fetch());
    ASSERT_TRUE(r->Ready());
    inCall = c.call;
    locked = c.locked;
    sealed = c.sealed;
    shown = c.shown;
    seen.clear();
    r->tryUpdate();
    EXPECT_EQ(r->Restarting(), c.restarts) << c.name;
    EXPECT_EQ(notes(), std::vector<std::string>{c.restarts ? "quit" : "tray:on"}) << c.name;
    if (c.restarts) {
      // A window that was hidden must come back in the tray, and one that was shown must come back
      // shown.
      EXPECT_EQ(r->RelaunchTray(), !c.shown) << c.name;
    }
    r->tryUpdate();  // a second restart does nothing more
    // Once a restart has begun, the second call adds no note and the count stays 1. When it had to
    // wait, the call asks for the tray item again, which makes 2.
    EXPECT_EQ(notes().size(), c.restarts ? 1u : 2u) << c.name;
  }
  EXPECT_EQ(programDownloads(), 1);
}

TEST_F(UpdateRunnerTest, HidingTheWindowRestartsWithinATick) {
  publish(program, record(program, 48));
  auto r = runner();
  r->StartLoop();
  // Waits for the loop's first pass before looking. The window is shown and unlocked, so that pass
  // can only offer the update in the tray.
  ASSERT_GE(r->WaitPasses(1), 1u);
  EXPECT_TRUE(r->Ready());
  EXPECT_EQ(notes(), std::vector<std::string>{"tray:on"});
  shown = false;
  // One step of 10 seconds brings the second pass, which finds the window hidden and quits without
  // the user choosing anything.
  sched.Advance(std::chrono::seconds(10));
  ASSERT_GE(r->WaitPasses(2), 2u);
  EXPECT_EQ(notes(), (std::vector<std::string>{"tray:on", "quit"}));
  EXPECT_TRUE(r->RelaunchTray());
  EXPECT_EQ(programDownloads(), 1);  // the next check is 6 hours away
  r->StopLoop();
}

TEST_F(UpdateRunnerTest, DuringACallTheUserIsToldToWait) {
  publish(program, record(program, 48));
  auto r = runner();
  ASSERT_TRUE(r->fetch());
  inCall = true;
  r->restartUpdate();
  r.reset();  // waits for the message
  EXPECT_EQ(notes(), std::vector<std::string>{"warn"});
}

TEST_F(UpdateRunnerTest, AWaitingUpdateIsSwappedInAndStarted) {
  publish(program, record(program, 48));
  auto r = runner();
  ASSERT_TRUE(r->fetch());
  EXPECT_TRUE(r->applyPending(true));
  // The instance is released before the new program starts. The argument true becomes --tray, and
  // --updated tells the new program that it follows a swap.
  EXPECT_EQ(notes(), (std::vector<std::string>{"release", "relaunch --updated --tray"}));
  EXPECT_EQ(fs::file_size(root / "zelvo"), program.size());
  EXPECT_TRUE(fs::exists(root / "zelvo.old"));
  EXPECT_FALSE(fs::exists(u.Dir));
  EXPECT_FALSE(r->applyPending(true));  // spent
}

TEST_F(UpdateRunnerTest, ANewVersionThatDoesNotStartLeavesTheOldOneRunning) {
  publish(program, record(program, 48));
  relaunchWorks = false;
  auto r = runner();
  ASSERT_TRUE(r->fetch());
  EXPECT_FALSE(r->applyPending(false));
  // After the failed start the instance is taken back, since this process goes on running. The
  // checks below show the swap undone: the old content is back, zelvo.old is gone, and the update
  // is not left waiting to be tried again.
  EXPECT_EQ(notes(), (std::vector<std::string>{"release", "relaunch --updated", "take"}));
  std::ifstream in(root / "zelvo");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_FALSE(fs::exists(root / "zelvo.old"));
  EXPECT_FALSE(fs::exists(u.Dir));
}

TEST_F(UpdateRunnerTest, AfterTheLoopWithoutAnUpdateTheSameProgramStartsAgain) {
  auto r = runner();
  // Nothing was fetched, so there is no swap and no --updated; the window state is still passed on
  // as --tray.
  r->afterRestart(true);
  EXPECT_EQ(notes(), (std::vector<std::string>{"release", "relaunch --tray"}));
}

// The program keeps the key the build was given, and none when it was given
// none: no stand-in value whose signatures somebody could make.
TEST(UpdateKey, TheBuiltInKeyIsTheOneTheBuildWasGiven) {
  EXPECT_EQ(Base64(BuiltInUpdateKey()), ZELVO_UPDATE_KEY);
  // An Ed25519 public key has 32 bytes, so a key of another length would mean the build was given
  // a malformed value.
  EXPECT_TRUE(BuiltInUpdateKey().empty() || BuiltInUpdateKey().size() == 32u);
}

}  // namespace
}  // namespace zelvo::desktop
