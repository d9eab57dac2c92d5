/*
 * Runs the Linux install, single-instance and wake code on real files, sockets and child processes
 * inside a scratch folder. The program finds its places through ZELVO_ROOT and XDG_RUNTIME_DIR, so
 * the fixture points both into that folder and a test changes roots with useRoot. The wake tests
 * take the instance lock, start a listener and then send tokens to its socket. The install tests
 * write a program file, let Install copy it and write the desktop entries, and read those back
 * with GLib and desktop-file-validate. The last tests cover taking entries and program folders
 * away again.
 */
#include <gio/gdesktopappinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop/linux/data_root.h"
#include "desktop/linux/desktop_entry.h"
#include "desktop/linux/install.h"
#include "desktop/linux/single_instance.h"
#include "store/support/scratch_dir.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A missing file reads as empty; the test that starts an entry counts on this while it waits for
// the program's output.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A data root and runtime folder of the test's own, named by the variables
// the program reads.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    fs::create_directories(runtime);
    useRoot(scratch.path() / "root");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ~InstallTest() override {
    // The lock belongs to this process, not to a test, so it is given up here before the next test
    // takes one under another root.
    ReleaseInstance();
    ::unsetenv("ZELVO_ROOT");
  }
  void useRoot(const fs::path& root) { ::setenv("ZELVO_ROOT", root.c_str(), 1); }

  // A program file to install: a script that records how it was started.
  fs::path program(std::string_view content = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$ZELVO_TEST_OUT\"\n") {
    // The file lies outside the data root, so Install has something to copy. Each call writes the
    // same path again with the content asked for.
    fs::path p = scratch.path() / "download" / "zelvo";
    fs::create_directories(p.parent_path());
    writeText(p, content);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  // Declared before runtime, whose initializer uses its path.
  store::testkit::ScratchDir scratch;
  fs::path runtime = scratch.path() / "run";
};

TEST(TestMode, TheTagHashesTheCleanedRootWithCaseKept) {
  // Known answers of 32-bit FNV-1a. A change in the hash would give an existing root a different
  // tag.
  EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
  ::unsetenv("ZELVO_ROOT");
  EXPECT_EQ(rootTag(), "");
  EXPECT_FALSE(TestMode());
  ::setenv("ZELVO_ROOT", "/tmp/zelvo-a/", 1);
  std::string tag = rootTag();
  EXPECT_THAT(tag, ::testing::MatchesRegex("Test[0-9a-f]{8}"));
  ::setenv("ZELVO_ROOT", "/tmp//zelvo-a/./", 1);
  // The doubled slash, the "." and the trailing slash are cleaned away before hashing, so both
  // spellings share one tag.
  EXPECT_EQ(rootTag(), tag);
  ::setenv("ZELVO_ROOT", "/tmp/Zelvo-a", 1);
  EXPECT_NE(rootTag(), tag);
  char want[16];
  // %08x keeps leading zeros, so the tag is 12 characters and fits the buffer with its terminator.
  std::snprintf(want, sizeof want, "Test%08x", Fnv1a32("/tmp/Zelvo-a"));
  EXPECT_EQ(rootTag(), want);
  EXPECT_EQ(Installed(), fs::path("/tmp/Zelvo-a/zelvo"));
  EXPECT_EQ(ApplicationsDir(), fs::path("/tmp/Zelvo-a/xdg/applications"));
  EXPECT_EQ(AppId(), std::string(kAppId) + ".test");
  ::unsetenv("ZELVO_ROOT");
}

// Each child reports one character and then waits on the release pipe. If the winner left early,
// its lock would be free and a later child could win as well. The parent closes the release pipe
// only after eight answers, and that end of file lets all the children go.
TEST_F(InstallTest, OfEightRacingProcessesExactlyOneIsFirst) {
  int results[2], release[2];
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its copy of the release pipe's write end; while any copy stayed open, the
    // parent's close would not read as end of file.
    if (pid == 0) {
      ::close(results[0]);
      ::close(release[1]);
      Result<bool> first = SingleInstance();
      // An error gets its own letter, so it cannot pass for a process that lost the race; one '1'
      // and seven '0' leave no room for an 'e'.
      char c = !first ? 'e' : (*first ? '1' : '0');
      (void)!::write(results[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // hold the lock until every process has tried
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(results[1]);
  ::close(release[0]);
  std::string got;
  char c;
  while (got.size() < 8 && ::read(results[0], &c, 1) == 1) got += c;
  ::close(release[1]);
  // The children are reaped before the parent tries the lock below, so none of them can still be
  // holding it.
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  ::close(results[0]);
  EXPECT_EQ(std::count(got.begin(), got.end(), '1'), 1) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '0'), 7) << got;
  // Every one has gone: the lock is free again.
  Result<bool> now = SingleInstance();
  ASSERT_TRUE(now);
  EXPECT_TRUE(*now);
  struct stat st {};
  ASSERT_EQ(::stat((Root() / "instance.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Gathers the tokens the listener hands over, under a lock because they may arrive on another
// thread than the test's.
class Shows {
 public:
  void Add(const std::string& token) {
    std::lock_guard lock(mu_);
    tokens_.push_back(token);
    cv_.notify_all();
  }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    // Gives up after 20 seconds and returns what has come so far, so a lost wake shows as a
    // mismatch and not as a hang.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return tokens_.size() >= n; });
    return tokens_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> tokens_;
};

TEST_F(InstallTest, AWakeReachesTheFirstInstance) {
  ASSERT_TRUE(SingleInstance().value_or(false));
  // Declared before the listener, whose callback refers to it, and therefore destroyed after it.
  Shows shows;
  auto listener = WakeListener::Start([&](const std::string& t) { shows.Add(t); });
  ASSERT_TRUE(listener) << listener.error().Message();
  EXPECT_EQ((*listener)->path().parent_path(), runtime);
  struct stat st {};
  ASSERT_EQ(::stat((*listener)->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WakeFirst());
  ASSERT_TRUE(WakeFirst("startup-id_42"));
  // A wake sent without a token arrives as an empty one, and tokens arrive in the order they were
  // sent.
  EXPECT_THAT(shows.WaitFor(2), ElementsAre("", "startup-id_42"));
  // Destroys the listener held inside the result, so the next wake finds nobody.
  listener->reset();
  Status gone = WakeFirst();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "Zelvo window not found");
}

TEST_F(InstallTest, AStaleSocketIsReplacedAndNobodyListeningIsNotFound) {
  fs::path path = WakeSocketPath();
  {
    // A socket file whose process died.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    // Binding creates the socket file and closing the descriptor does not remove it, so the path
    // stays with nobody behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  Status none = WakeFirst();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "Zelvo window not found");
  // The dead socket file is still in place, and binding to an existing path fails, so Start has to
  // clear it away first.
  ASSERT_TRUE(SingleInstance().value_or(false));
  Shows shows;
  auto listener = WakeListener::Start([&](const std::string& t) { shows.Add(t); });
  ASSERT_TRUE(listener) << listener.error().Message();
  ASSERT_TRUE(WakeFirst("t1"));
  EXPECT_THAT(shows.WaitFor(1), ElementsAre("t1"));
}

TEST_F(InstallTest, AnotherUsersWakeIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  ASSERT_TRUE(SingleInstance().value_or(false));
  Shows shows;
  auto listener = WakeListener::Start([&](const std::string& t) { shows.Add(t); });
  ASSERT_TRUE(listener);
  // Open the way past the file's permissions, so only the peer check stands.
  ::chmod(runtime.c_str(), 0755);
  ::chmod(scratch.path().c_str(), 0755);
  ::chmod((*listener)->path().c_str(), 0666);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. Exit code 2 means the switch failed, 1 that the socket was out of reach.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // Reaching the socket is all the child must prove; whether its wake then
    // reads as sent or as cut off depends on how fast the listener hangs up.
    const std::string path = (*listener)->path();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(1);
    ::close(fd);
    (void)WakeFirst("intruder");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect; the test proves nothing";
  // Sent after the child was reaped, so a token accepted from the other user would stand ahead of
  // this one in the list.
  ASSERT_TRUE(WakeFirst("mine"));
  EXPECT_THAT(shows.WaitFor(1), ElementsAre("mine"));
}

// Install keeps the present program only when its file exists and its recorded build is higher.
// Build 47 over 50 leaves the old file, 47 over 47 copies again, and 47 over 50 with the file
// missing copies too.
TEST_F(InstallTest, InstallFollowsTheBuildTable) {
  struct Case {
    const char* name;
    int64_t installedBuild;  // 0: nothing installed
    bool installedFile;
    int64_t build;
    bool copies;
  };
  const std::vector<Case> cases = {
      {"older than installed", 50, true, 47, false},
      {"equal", 47, true, 47, true},
      {"newer", 40, true, 47, true},
      {"older, installed file missing", 50, false, 47, true},
      {"first install", 0, false, 47, true},
  };
  for (const auto& c : cases) {
    // The row's index names its root, r-0 to r-4, so no row sees another's files. The loop
    // variable must be a reference for this subtraction to work.
    fs::path root = scratch.path() / (std::string("r-") + std::to_string(&c - cases.data()));
    useRoot(root);
    if (c.installedBuild > 0) {
      fs::create_directories(root);
      // Writing the entries alone records a build without a program file, which is how the row
      // with the missing file comes about.
      ASSERT_TRUE(writeEntries(Installed(), "0.8.0", c.installedBuild));
      if (c.installedFile) writeText(Installed(), "old program");
    }
    fs::path from = program("new program");
    Result<fs::path> installed = Install(from, "0.8.12", c.build);
    ASSERT_TRUE(installed) << c.name << ": " << installed.error().Message();
    EXPECT_EQ(*installed, root / "zelvo") << c.name;
    EXPECT_EQ(readText(root / "zelvo") == "new program", c.copies) << c.name;
    // The recorded build must move together with the file: the first row still says 50, the others
    // end at 47.
    EXPECT_EQ(InstalledBuild(), c.copies ? c.build : c.installedBuild) << c.name;
    EXPECT_FALSE(fs::exists(root / "zelvo.new")) << c.name;
    if (c.copies) {
      EXPECT_EQ(fs::status(root / "zelvo").permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
    }
  }
  // Started from the installed copy: only the entry is written again.
  fs::remove(ApplicationEntry());
  ASSERT_TRUE(Install(Installed(), "0.8.12", 47));
  EXPECT_EQ(InstalledBuild(), 47);
}

// With 50 failures the 51st try succeeds; with 51 that last try fails too and Install reports an
// error. Pauses fall only between tries, so both runs have 50 of them, which at 20 ms each would
// be one second of real waiting.
TEST_F(InstallTest, TheCopysRenameIsTriedFiftyOneTimes) {
  for (int failures : {50, 51}) {
    useRoot(scratch.path() / ("f" + std::to_string(failures)));
    int tries = 0, pauses = 0;
    CopyOptions opts;
    opts.rename = [&](const fs::path& from, const fs::path& to) {
      if (++tries <= failures) return std::make_error_code(std::errc::text_file_busy);
      // rename reports failure through errno; zero makes an error_code that counts as success.
      return std::error_code(::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno, std::generic_category());
    };
    opts.sleep = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d.count(), 20);
      ++pauses;
    };
    Result<fs::path> r = Install(program(), "0.8.12", 47, opts);
    EXPECT_EQ(r.has_value(), failures < 51) << failures;
    EXPECT_EQ(tries, 51);
    EXPECT_EQ(pauses, 50);
    // The half-way copy must be gone after the failed run as well as after the good one.
    EXPECT_FALSE(fs::exists(Root() / "zelvo.new"));
    EXPECT_EQ(fs::exists(Root() / "zelvo"), failures < 51);
  }
}

// Runs desktop-file-validate on `entry`; its complaints, or "" when valid.
std::string validate(const fs::path& entry) {
  std::string cmd = "desktop-file-validate '" + entry.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p != nullptr && ::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  int rc = p == nullptr ? -1 : ::pclose(p);
  // Output is returned even when the exit code is 0, so a comparison with "" also catches mere
  // warnings.
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// The program's argv as a desktop reads it from an entry's Exec= line: the
// key file's string rules, then the quoting rules, then "%%" as a plain "%".
std::vector<std::string> execArgv(const fs::path& entry, const char* group = "Desktop Entry") {
  GKeyFile* kf = g_key_file_new();
  // Stays empty when the file, the group or the Exec line cannot be read, so the callers'
  // comparisons fail instead of passing by accident.
  std::vector<std::string> args;
  GError* err = nullptr;
  if (g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, &err)) {
    gchar* exec = g_key_file_get_string(kf, group, "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a != nullptr; ++a) {
        std::string_view in(*a);
        std::string arg;
        for (size_t i = 0; i < in.size(); ++i) {
          if (in[i] != '%') {
            arg += in[i];
          } else if (i + 1 < in.size() && in[i + 1] == '%') {
            arg += '%';
            // Steps over the second "%" of the pair, which would otherwise be looked at as the
            // start of another.
            ++i;
          } else {
            // An unescaped "%u" comes out as "<field code>u", which cannot match the expected
            // path.
            arg += "<field code>";  // a lone % would be replaced by the desktop
          }
        }
        args.push_back(arg);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  if (err != nullptr) g_error_free(err);
  g_key_file_free(kf);
  return args;
}

TEST_F(InstallTest, AHostileRootRoundTripsThroughTheEntries) {
  // The name mixes spaces, quotes, backquotes, a command substitution, a field code, a backslash
  // and a doubled percent sign, each of which needs escaping at some layer of the Exec line.
  fs::path root = scratch.path() / "we ird \"q\" `touch x` $(touch x) %u \\n %%";
  useRoot(root);
  ASSERT_TRUE(Install(program(), "0.8.12", 47));
  ASSERT_TRUE(SetAutostart(true));
  for (const fs::path& entry : {ApplicationEntry(), AutostartEntry()}) {
    // The validator is handed a plain copy: the test's own shell line must
    // not trip over the hostile name.
    fs::path plain = scratch.path() / ("v-" + entry.filename().string());
    fs::copy_file(entry, plain, fs::copy_options::overwrite_existing);
    EXPECT_EQ(validate(plain), "") << entry;
  }
  EXPECT_THAT(execArgv(ApplicationEntry()), ElementsAre(Installed().string()));
  EXPECT_THAT(execArgv(ApplicationEntry(), "Desktop Action uninstall"),
              ElementsAre(Installed().string(), "--uninstall"));
  EXPECT_THAT(execArgv(AutostartEntry()), ElementsAre(Installed().string(), "--tray"));
  // A file named x would mean that one of the touch commands in the folder name had been run.
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists(scratch.path() / "x"));
}

TEST_F(InstallTest, StartingAHostileEntryRunsTheProgramAndNoShellWords) {
  // GIO looks the program up before it expands "%%", so this root has none.
  fs::path root = scratch.path() / "we ird \"q\" `touch x` $(touch x) \\";
  useRoot(root);
  fs::path out = scratch.path() / "started";
  ::setenv("ZELVO_TEST_OUT", out.c_str(), 1);
  ASSERT_TRUE(Install(program(), "0.8.12", 47));
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(ApplicationEntry().c_str());
  ASSERT_NE(info, nullptr);
  GError* err = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &err)) << (err ? err->message : "");
  g_object_unref(info);
  // The program runs on its own; wait (bounded) for what it wrote.
  for (int i = 0; i < 2000 && readText(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The script prints $0 and then its arguments, so a single line holding the whole path shows
  // that the name was not split and nothing was added.
  EXPECT_EQ(readText(out), Installed().string() + "\n");
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists(scratch.path() / "x"));
  ::unsetenv("ZELVO_TEST_OUT");
}

TEST_F(InstallTest, APathNoEntryCanCarryRefusesTheInstall) {
  // Two control characters and a byte that is never valid in UTF-8. The space after \xff also ends
  // the hex escape.
  for (std::string bad : {std::string("line\nbreak"), std::string("tab\there"), std::string("bad\xff utf8")}) {
    useRoot(scratch.path() / bad);
    Result<fs::path> r = Install(program(), "0.8.12", 47);
    EXPECT_FALSE(r) << bad;
    // The refusal must leave no entry behind that points to such a path.
    EXPECT_FALSE(fs::exists(ApplicationEntry()));
  }
}

TEST_F(InstallTest, AutostartAndUninstallRemoveOnlyWhatIsThere) {
  // Switching off what was never on succeeds, as does the second Uninstall below.
  EXPECT_TRUE(SetAutostart(false));  // already absent
  ASSERT_TRUE(Install(program(), "0.8.12", 47));
  ASSERT_TRUE(SetAutostart(true));
  // The newline in the pattern makes --tray the last word on its line.
  EXPECT_THAT(readText(AutostartEntry()), ::testing::HasSubstr(" --tray\n"));
  EXPECT_EQ(validate(AutostartEntry()), "");
  EXPECT_EQ(validate(ApplicationEntry()), "");
  EXPECT_EQ(AutostartEntry().parent_path(), Root() / "xdg" / "autostart");
  ASSERT_TRUE(Uninstall());
  EXPECT_FALSE(fs::exists(AutostartEntry()));
  EXPECT_FALSE(fs::exists(ApplicationEntry()));
  EXPECT_TRUE(Uninstall());
}

TEST_F(InstallTest, PlanRemovesOnlyAProgramFolderAndFollowsNoLink) {
  fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside / "keep");
  writeText(outside / "keep" / "precious", "x");
  fs::path prog = scratch.path() / "prog";
  fs::create_directories(prog / "a" / "b");
  writeText(prog / "zelvo", "program");
  writeText(prog / "a" / "b" / "f", "1");
  // A link inside the program folder that leads out of it: the link itself may go, but the files
  // behind it must stay.
  fs::create_directory_symlink(outside, prog / "a" / "link");
  fs::path plain = scratch.path() / "plain";
  fs::create_directories(plain);
  writeText(plain / "f", "1");
  // Holds no program file, so it can be accepted for its name alone, whatever the case of the
  // letters.
  fs::path named = scratch.path() / "ZELVO";
  fs::create_directories(named);
  writeText(named / "inside", "1");
  writeText(plain / "file", "1");
  // Leads to a folder that would be accepted under its own path, so a refusal can only come from
  // its being a link.
  fs::create_directory_symlink(prog, scratch.path() / "linkToProg");

  struct Case {
    const char* name;
    fs::path folder;
    bool planned;
  };
  const std::vector<Case> cases = {
      {"root", "/", false},
      {"relative", "prog", false},
      {"a file", plain / "file", false},
      {"a link to a program folder", scratch.path() / "linkToProg", false},
      {"neither holding the program nor named Zelvo", plain, false},
      {"missing", scratch.path() / "missing", false},
      {"named Zelvo in capitals", named, true},
      {"holding the program", prog, true},
  };
  for (const auto& c : cases) {
    // Plan has no error to return: an empty list is its refusal.
    EXPECT_EQ(Plan(c.folder).empty(), !c.planned) << c.name;
  }
  std::vector<fs::path> plan = Plan(prog);
  // Sorted in a copy to compare the contents; the order of the plan itself is checked afterwards.
  std::vector<fs::path> sorted = plan;
  std::sort(sorted.begin(), sorted.end());
  // The program folder itself is not in the list, nor is anything behind the link.
  EXPECT_THAT(sorted, ElementsAre(prog / "a", prog / "a" / "b", prog / "a" / "b" / "f", prog / "a" / "link",
                                  prog / "zelvo"));
  // Each folder's entries come before the folder.
  auto at = [&](const fs::path& p) { return std::find(plan.begin(), plan.end(), p) - plan.begin(); };
  // A folder can be removed only once it is empty, so f has to come before b, and b before a.
  EXPECT_LT(at(prog / "a" / "b" / "f"), at(prog / "a" / "b"));
  EXPECT_LT(at(prog / "a" / "b"), at(prog / "a"));
  EXPECT_LT(at(prog / "a" / "link"), at(prog / "a"));

  ASSERT_TRUE(removeProgram(prog));
  EXPECT_FALSE(fs::exists(prog));
  EXPECT_EQ(readText(outside / "keep" / "precious"), "x");
  // An unfit folder gives an error and keeps its files, where a missing path in a plan is passed
  // over as done.
  Status refused = removeProgram(plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "wrong folder");
  EXPECT_TRUE(fs::exists(plain / "f"));
  // A path already gone counts as removed.
  EXPECT_TRUE(RemovePlan({scratch.path() / "gone"}));
}

}  // namespace
}  // namespace zelvo::desktop
