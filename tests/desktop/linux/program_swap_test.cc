/*
 * Runs the program swap on real files in a scratch directory. Apply moves zelvo aside to zelvo.old
 * and the new file into its place; FinishUpdate then removes the old file, while Recover and
 * Revert put it back. Hooks in SwapOptions make chosen renames or removals fail and add up the
 * waits instead of sleeping. Two tests use real processes: a forked child killed halfway through
 * Apply, and a script started by Relaunch.
 */
#include "desktop/linux/program_swap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "store/support/scratch_dir.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, which the rename cases use to expect that zelvo is
// gone.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeProgram(const fs::path& p, std::string_view text) {
  // The temporary stream is closed at the end of the statement, so the full text is on file before
  // the mode changes; owner_all includes the execute bit that Relaunch needs.
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms::owner_all);
}

std::error_code realRename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

class SwapTest : public ::testing::Test {
 protected:
  SwapTest() {
    fs::create_directories(root / "update");
    writeProgram(root / "zelvo", "old");
    writeProgram(newFile, "new");
    opts.sleep = [this](std::chrono::milliseconds d) { slept += d.count(); };
  }

  store::testkit::ScratchDir scratch;
  // Initialised from scratch, as newFile is from root, so these members must stay in this order.
  fs::path root = scratch.path();
  fs::path newFile = root / "update" / "zelvo.new";
  SwapOptions opts;
  int64_t slept = 0;
};

TEST_F(SwapTest, ApplyPutsTheNewFileInPlaceAndKeepsTheOld) {
  ASSERT_TRUE(Apply(root, newFile, opts));
  EXPECT_EQ(readText(root / "zelvo"), "new");
  EXPECT_EQ(readText(root / "zelvo.old"), "old");
  EXPECT_FALSE(fs::exists(newFile));
  ASSERT_TRUE(FinishUpdate(root, opts));
  EXPECT_FALSE(fs::exists(root / "zelvo.old"));
  EXPECT_TRUE(FinishUpdate(root, opts));  // nothing left to remove
}

TEST_F(SwapTest, EachFailingRenameLeavesARunnableProgram) {
  struct Case {
    const char* name;
    // Which rename fails for good: 1 the move aside, 2 the new file, 3 also the way back.
    int failFrom;
    int failTo;
    std::string zelvo;
    bool oldLeft;
  };
  const std::vector<Case> cases = {
      {"moving the old file aside", 1, 1, "old", false},
      {"moving the new file in", 2, 2, "old", false},
      {"moving the new file in and the old one back", 2, 3, "", true},
  };
  for (const auto& c : cases) {
    fs::remove(root / "zelvo.old");
    writeProgram(root / "zelvo", "old");
    writeProgram(newFile, "new");
    int step = 0;
    fs::path last;
    opts.rename = [&](const fs::path& from, const fs::path& to) {
      // The three renames start from different paths (zelvo, the new file, zelvo.old), so a
      // changed source marks a new step.
      if (from != last) ++step;  // a retry of the same rename is the same step
      last = from;
      if (step >= c.failFrom && step <= c.failTo) return std::make_error_code(std::errc::text_file_busy);
      return realRename(from, to);
    };
    slept = 0;
    Status s = Apply(root, newFile, opts);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(readText(root / "zelvo"), c.zelvo) << c.name;
    EXPECT_EQ(fs::exists(root / "zelvo.old"), c.oldLeft) << c.name;
    // 150 tries have 149 waits between them, 2980 ms for a failing step. The third case has two
    // such steps and sleeps 5960 ms, hence the remainder and not an equality.
    EXPECT_EQ(slept % (149 * 20), 0) << c.name;  // each failing step retried 150 times, 20 ms apart
    EXPECT_GT(slept, 0) << c.name;
    if (c.oldLeft) {
      // Both errors are reported, and the next start puts the old file back.
      EXPECT_EQ(s.error().Wrapped().size(), 2u) << c.name;
      opts.rename = realRename;
      EXPECT_TRUE(Recover(root, opts));
      EXPECT_EQ(readText(root / "zelvo"), "old");
    }
  }
}

TEST_F(SwapTest, AProcessKilledBetweenTheRenamesIsRecoveredAtTheNextStart) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int renames = 0;
    SwapOptions die;
    die.rename = [&](const fs::path& from, const fs::path& to) {
      // The first rename has moved zelvo aside and the second has not happened, so the child dies
      // with only zelvo.old in place. SIGKILL leaves it no chance to clean up.
      if (++renames == 2) ::kill(::getpid(), SIGKILL);
      return realRename(from, to);
    };
    (void)Apply(root, newFile, die);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(fs::exists(root / "zelvo"));
  EXPECT_TRUE(Recover(root, opts));
  EXPECT_EQ(readText(root / "zelvo"), "old");
  EXPECT_FALSE(fs::exists(root / "zelvo.old"));
  EXPECT_TRUE(Recover(root, opts));  // nothing to mend
  EXPECT_EQ(readText(root / "zelvo"), "old");
}

TEST_F(SwapTest, ANewVersionThatCannotStartGivesTheOldOneBack) {
  writeProgram(newFile, "not a program");
  // Without the execute bit the file cannot be started, and Relaunch has to report that to its
  // caller so that Revert can follow.
  fs::permissions(newFile, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(Apply(root, newFile, opts));
  Status started = Relaunch(root, {"--updated"});
  ASSERT_FALSE(started);
  ASSERT_TRUE(Revert(root, opts));
  EXPECT_EQ(readText(root / "zelvo"), "old");
  EXPECT_FALSE(fs::exists(root / "zelvo.old"));
  EXPECT_TRUE(Revert(root, opts));  // nothing to put back
}

TEST_F(SwapTest, RelaunchStartsTheProgramInASessionOfItsOwn) {
  fs::path out = root / "out";
  // The script writes its arguments, session ID and process ID to a temporary name and then
  // renames it, so once the file exists it is complete.
  writeProgram(root / "zelvo", "#!/bin/sh\necho \"$@\" $(ps -o sid= -p $$ | tr -d ' ') $$ > \"" + out.string() + ".tmp\"\nmv \"" +
                                   out.string() + ".tmp\" \"" + out.string() + "\"\n");
  ASSERT_TRUE(Relaunch(root, {"--updated", "--tray"}));
  for (int i = 0; i < 2000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string got = readText(out);
  ASSERT_THAT(got, ::testing::StartsWith("--updated --tray "));
  // "--updated --tray " is 17 characters long; the two IDs follow.
  std::istringstream words(got.substr(17));
  std::string sid, pid;
  words >> sid >> pid;
  EXPECT_EQ(sid, pid) << "the program leads a session of its own";
  // Reaps children that have already ended, without blocking on others.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST_F(SwapTest, FinishingRetriesARemovalThatFails) {
  writeProgram(root / "zelvo.old", "old");
  // The limit is ten tries: after 9 failures the tenth succeeds, after 10 the call gives up. Both
  // runs make ten tries with nine waits of 300 ms, 2700 ms in all.
  for (int failures : {9, 10}) {
    int tries = 0;
    opts.remove = [&](const fs::path& p) {
      if (++tries <= failures) return std::make_error_code(std::errc::device_or_resource_busy);
      return ::unlink(p.c_str()) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
    };
    slept = 0;
    Status s = FinishUpdate(root, opts);
    EXPECT_EQ(s.has_value(), failures < 10) << failures;
    EXPECT_EQ(tries, 10);
    EXPECT_EQ(slept, 9 * 300);
  }
}

}  // namespace
}  // namespace zelvo::desktop
