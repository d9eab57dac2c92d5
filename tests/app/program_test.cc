// The real program under a private X server (run under `xvfb-run -a`): it
// opens its app window at the default size, a second start hands over to
// the first and ends with 0, and SIGTERM ends it with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "build_paths.h"
#include "desktop/linux/data_root.h"

extern char** environ;

namespace zelvo {
namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Polls until `probe` holds: the browser maps its window on its own time.
bool WaitUntil(const std::function<bool()>& probe, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return probe();
}

// Starts `program` with `args`; with `errors` its standard error goes to
// that file.
pid_t Start(std::vector<std::string> args, const char* program = build_paths::kProgram, const std::string& errors = "") {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errors.empty()) posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Drops the capability that lets root read any process: what the same
// user's unprivileged processes can read of a process, a root test reads
// under it.
const std::string kUnprivileged = "/usr/bin/setpriv --bounding-set=-sys_ptrace --inh-caps=-sys_ptrace ";

// The exit status, or -1 when it did not end within the bound.
int WaitExit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run -a)";
    root_ = std::filesystem::path(testing::TempDir()) / ("program_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    ::setenv("ZELVO_ROOT", root_.c_str(), 1);
    cls_ = "Zelvo" + desktop::rootTag();
  }
  void TearDown() override {
    if (pid_ > 0 && WaitExit(pid_, std::chrono::seconds(0)) == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("ZELVO_ROOT");
    std::filesystem::remove_all(root_);
  }
  std::string FindWindow() {
    std::string id;
    WaitUntil([&] {
      id = Shell("xdotool search --onlyvisible --class " + cls_ + " 2>/dev/null | head -n1");
      return !id.empty();
    });
    return id;
  }

  std::filesystem::path root_;
  std::string cls_;
  pid_t pid_ = -1;
};

TEST_F(ProgramTest, OpensItsWindowHandsOverToASecondStartAndEndsOnSigterm) {
  pid_ = Start({});
  ASSERT_GT(pid_, 0);
  const std::string id = FindWindow();
  ASSERT_FALSE(id.empty()) << "no window of class " << cls_;
  EXPECT_EQ(Shell("xdotool getwindowgeometry --shell " + id + " | grep -E 'WIDTH|HEIGHT' | tr '\\n' ' '"),
            "WIDTH=1000 HEIGHT=740 ");
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const pid_t second = Start({});
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_EQ(WaitExit(pid_, std::chrono::seconds(0)), -1) << "the first instance ended";

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
  EXPECT_TRUE(Shell("xdotool search --onlyvisible --class " + cls_ + " 2>/dev/null").empty());
}

TEST_F(ProgramTest, TrayStartStaysHiddenUntilASecondStartShowsIt) {
  const auto visible = [&] {
    return !Shell("xdotool search --onlyvisible --class " + cls_ + " 2>/dev/null").empty();
  };
  const auto exists = [&] { return !Shell("xdotool search --class " + cls_ + " 2>/dev/null").empty(); };
  pid_ = Start({"--tray"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(WaitUntil(exists)) << "the browser never made its window";
  // Withdrawn as soon as the window logic starts; give it that moment.
  EXPECT_TRUE(WaitUntil([&] { return !visible(); })) << "a tray start showed its window";

  const pid_t second = Start({});
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_TRUE(WaitUntil(visible)) << "the second start did not bring the window up";

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
}

// --uninstall while the program runs asks it to show its window, says to
// quit it first, and leaves every file in place.
TEST_F(ProgramTest, UninstallWhileRunningChangesNothing) {
  pid_ = Start({});
  ASSERT_GT(pid_, 0);
  ASSERT_FALSE(FindWindow().empty());
  // Start-up has written what it writes once the tray shows its pictures.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(root_ / "zelvo-tray-locked.png"); }));
  {
    std::ofstream(root_ / "kek.bin") << "ZLK1";
  }
  // The running program stores its window's place in "desktop.json"
  // whenever the window settles after a change (raising it to the front
  // counts), so that file (and its copy being written) is only checked to
  // stay.
  const auto files = [&] {
    return Shell("cd " + root_.string() + " && find . -path ./wv2 -prune -o ! -name 'desktop.json*' -print | sort");
  };
  const std::string before = files();
  const bool had_prefs = std::filesystem::exists(root_ / "desktop.json");

  // No display for the uninstaller: its message goes to standard error.
  const std::string out =
      Shell("env -u DISPLAY LANGUAGE=en " + std::string(build_paths::kProgram) + " --uninstall 2>&1; echo status=$?");
  EXPECT_NE(out.find("Quit it"), std::string::npos) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  EXPECT_EQ(files(), before);
  if (had_prefs) EXPECT_TRUE(std::filesystem::exists(root_ / "desktop.json"));
  EXPECT_EQ(WaitExit(pid_, std::chrono::seconds(0)), -1) << "the running program ended";

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
}

// Without a display nobody can answer the question: the answer is No and
// nothing is removed.
TEST_F(ProgramTest, UninstallUnansweredRemovesNothing) {
  std::filesystem::create_directories(root_ / "data");
  {
    std::ofstream(root_ / "kek.bin") << "ZLK1";
  }
  const std::string out =
      Shell("env -u DISPLAY LANGUAGE=en " + std::string(build_paths::kProgram) + " --uninstall 2>&1; echo status=$?");
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(root_ / "kek.bin"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "data"));
}

// The program and its browser listen on nothing but the wake socket and
// the browser's own singleton socket, both inside the data root; no TCP or
// UDP socket at all.
TEST_F(ProgramTest, ListensOnlyOnItsOwnLocalSockets) {
  pid_ = Start({});
  ASSERT_GT(pid_, 0);
  ASSERT_FALSE(FindWindow().empty());
  const std::string script = std::string(build_paths::kSourceDir) + "/tests/app/listening_sockets.sh";
  std::string listed;
  // The browser opens its sockets as it starts.
  EXPECT_TRUE(WaitUntil([&] {
    listed = Shell(script + " " + std::to_string(pid_) + " " + root_.string() + " 2>&1");
    return listed.find("/i.sock") != std::string::npos && listed.find("/wv2/") != std::string::npos;
  }));
  std::istringstream lines(listed);
  std::string line;
  int unix_in_root = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("unix " + root_.string() + "/")) {
      ++unix_in_root;
      continue;
    }
    ADD_FAILURE() << "listens: " << line;
  }
  EXPECT_GE(unix_in_root, 1) << listed;
  EXPECT_NE(listed.find("unix " + root_.string() + "/i.sock"), std::string::npos) << listed;

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
}

TEST_F(ProgramTest, UnknownOptionIsRefused) {
  pid_ = Start({"--bogus"});
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(WaitExit(pid_), 2);
  pid_ = -1;
}

// The program a person starts writes no log lines (they went into the
// session's journal). A browser that went away writes several; the program
// starts it again and its window comes back.
TEST_F(ProgramTest, WritesNoLogLines) {
  const std::filesystem::path errors = root_.string() + ".stderr";
  pid_ = Start({}, build_paths::kProgram, errors);
  ASSERT_GT(pid_, 0);
  ASSERT_FALSE(FindWindow().empty());
  // Started: the tray's pictures are written once the window is up.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(root_ / "zelvo-tray-locked.png"); }));
  // (The bracket keeps the pattern from matching the shell that runs it.)
  const std::string browser = "pgrep -f -- '--remote-debugging-[p]ipe --user-data-dir=" + root_.string() + "/wv2'";
  const std::string gone = Shell(browser);
  ASSERT_FALSE(gone.empty());
  ASSERT_EQ(kill(std::stoi(gone), SIGKILL), 0);
  EXPECT_TRUE(WaitUntil([&] {
    const std::string again = Shell(browser);
    return !again.empty() && again != gone && !Shell("xdotool search --onlyvisible --class " + cls_ + " 2>/dev/null").empty();
  })) << "no browser and window again";
  EXPECT_EQ(WaitExit(pid_, std::chrono::seconds(0)), -1) << "the program ended with its browser";

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
  const std::string written = ReadFile(errors);
  std::filesystem::remove(errors);
  EXPECT_EQ(written, "");
}

// No core file holds the program's memory, and its /proc entries are
// closed to the same user's unprivileged processes: one without the
// capability that root reads them by cannot see where its program file is,
// though it can for an ordinary process of the same user.
TEST_F(ProgramTest, KeepsItsMemoryOutOfCoreFiles) {
  pid_ = Start({"--bounding-set=-sys_ptrace", "--inh-caps=-sys_ptrace", build_paths::kProgram}, "/usr/bin/setpriv");
  ASSERT_GT(pid_, 0);
  ASSERT_FALSE(FindWindow().empty());
  const std::string proc = "/proc/" + std::to_string(pid_);
  EXPECT_EQ(Shell("awk '/^Max core file size/ {print $5, $6}' " + proc + "/limits"), "0 0");
  EXPECT_EQ(Shell("readlink " + proc + "/exe"), std::filesystem::canonical(build_paths::kProgram).string());
  EXPECT_EQ(Shell(kUnprivileged + "readlink " + proc + "/exe; echo status=$?"), "status=1");
  // The same reader does see an ordinary process of its own.
  EXPECT_EQ(Shell(kUnprivileged + "sh -c 'readlink /proc/$$/exe'"), "/usr/bin/dash");

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
}

// Without the browser the program asks, with a warning, whether to open the
// browser's download page, and opens it in the user's own browser (the
// desktop's opener, here one that writes down what it was given) only on
// Yes. The message boxes are written down by the test build's hooks.
TEST_F(ProgramTest, MissingBrowserOffersTheDownloadPage) {
  const std::filesystem::path fake = root_.string() + ".opener";
  std::filesystem::create_directories(fake);
  {
    std::ofstream opener(fake / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/opened.txt\"\n";
  }
  std::filesystem::permissions(fake / "xdg-open", std::filesystem::perms::owner_all);
  const std::string asked =
      "warning yes-no: Zelvo shows its window through the Chromium browser, which isn't installed. Install Chromium "
      "(the \u201cchromium\u201d package) and start Zelvo again. Open the download page?\n";
  struct Case {
    const char* answer;
    const char* opened;
  };
  for (const Case& c : {Case{"yes", "https://www.chromium.org/getting-involved/download-chromium/\n"}, Case{"no", ""}}) {
    SCOPED_TRACE(c.answer);
    std::filesystem::remove(fake / "opened.txt");
    std::filesystem::remove(fake / "boxes.txt");
    const std::string out = Shell("env -u DISPLAY LANGUAGE=en PATH=" + fake.string() + ":$PATH ZELVO_TEST_MESSAGE_BOXES=" +
                                  (fake / "boxes.txt").string() + " ZELVO_TEST_MESSAGE_ANSWER=" + c.answer + " " +
                                  build_paths::kWithoutBrowser + " 2>&1; echo status=$?");
    EXPECT_EQ(out, "status=1");
    EXPECT_EQ(ReadFile(fake / "boxes.txt"), asked);
    // The opener is not waited for.
    if (*c.opened != '\0') WaitUntil([&] { return std::filesystem::exists(fake / "opened.txt"); });
    EXPECT_EQ(ReadFile(fake / "opened.txt"), c.opened);
    EXPECT_TRUE(std::filesystem::is_empty(root_));
  }
  std::filesystem::remove_all(fake);
}

// Without a display the message goes to standard error.
TEST_F(ProgramTest, MissingBrowserSaysSoAndWritesNothing) {
  const std::string out =
      Shell("env -u DISPLAY LANGUAGE=en " + std::string(build_paths::kWithoutBrowser) + " 2>&1; echo status=$?");
  EXPECT_NE(out.find("Zelvo shows its window through the Chromium browser"), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_empty(root_));
}

}  // namespace
}  // namespace zelvo
