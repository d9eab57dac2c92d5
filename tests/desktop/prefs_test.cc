/*
 * Checks how preferences travel between memory and a JSON file, and which language is picked from
 * them or from the system. Many tests call LoadPrefs on a path in a scratch directory, change
 * values with Update and load the file a second time: Snap of the first object shows memory, Snap
 * of the second shows the disk. Tests of the write itself replace its rename, flush or pause step
 * through SetWriteOptions before they save.
 */
#include "desktop/prefs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "store/support/scratch_dir.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class PrefsTest : public ::testing::Test {
 protected:
  store::testkit::ScratchDir dir;
  // Has to stay below dir: members are initialised in declaration order, and this path is built
  // from dir.
  fs::path file = dir.path() / "desktop.json";
};

struct LoadCase {
  const char* name;
  std::string text;
  PrefsFields want;
};

// Starts from the defaults and applies f, so a case names just the fields that differ from them.
PrefsFields with(const std::function<void(PrefsFields&)>& f) {
  PrefsFields p;
  f(p);
  return p;
}

// Two kinds of damage are told apart. A value that is merely not allowed, such as autolock 120 or
// lang "xx", falls back alone while its neighbours count. A value of the wrong shape, such as a
// string for autolock or three numbers for win, yields the defaults as a whole, so even the valid
// autolock 60 beside the short win is lost. Keys match in capitals too, as AUTOLOCK shows.
TEST_F(PrefsTest, LoadingKeepsValidFieldsAndDropsInvalidOnes) {
  const std::vector<LoadCase> cases = {
      {"invalid values fall back one by one",
       R"({"autolock":120,"lang":"xx","theme":"blue","art":false,"autostart":true})",
       with([](PrefsFields& p) { p.Art = false; })},
      {"empty object keeps autostart on", "{}", PrefsFields{}},
      {"every field", R"({"AUTOLOCK":3600,"autostart":false,"hideToldAt":5,"win":[1,2,3,4],"updAt":9,"lang":"de","theme":"dark","art":true,"extra":1})",
       with([](PrefsFields& p) {
         p.AutoLock = 3600;
         p.Autostart = false;
         p.HideToldAt = 5;
         p.Win = {1, 2, 3, 4};
         p.UpdAt = 9;
         p.Lang = "de";
         p.Theme = "dark";
         p.Art = true;
       })},
      {"language in capitals", R"({"lang":"EN","autolock":-1})", with([](PrefsFields& p) { p.AutoLock = -1; })},
      {"malformed", R"({"autolock":60,)", PrefsFields{}},
      {"wrong type", R"({"autolock":"60"})", PrefsFields{}},
      {"window of three numbers", R"({"autolock":60,"win":[1,2,3]})", PrefsFields{}},
      {"not an object", "[1]", PrefsFields{}},
  };
  for (const auto& c : cases) {
    writeText(file, c.text);
    EXPECT_EQ(LoadPrefs(file)->Snap(), c.want) << c.name;
    EXPECT_EQ(readText(file), c.text) << c.name << ": loading rewrote the file";
  }
  // A missing file also means the defaults, and loading must not create it.
  fs::remove(file);
  EXPECT_EQ(LoadPrefs(file)->Snap(), PrefsFields{});
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PrefsTest, AnOversizedFileLoadsAsDefaults) {
  // The autolock of 60 is valid and would survive a bad theme, so getting plain defaults shows
  // that the file was turned down as a whole.
  std::string big = R"({"autolock":60,"theme":")" + std::string(100 << 20, 'a') + R"("})";
  writeText(file, big);
  EXPECT_EQ(LoadPrefs(file)->Snap(), PrefsFields{});
  // Just under the cap still reads.
  std::string fits = R"({"autolock":60,"x":")" + std::string(kMaxPrefsFile - 30, 'a') + R"("})";
  // The text around the filler takes 20 + 2 bytes, so the size is kMaxPrefsFile - 30 + 22, which
  // is 8 bytes under the cap.
  ASSERT_LE(fits.size(), kMaxPrefsFile);
  writeText(file, fits);
  EXPECT_EQ(LoadPrefs(file)->Snap().AutoLock, 60);
}

TEST_F(PrefsTest, TheDefaultsWriteExactlyThreeKeysPrivately) {
  auto prefs = LoadPrefs(file);
  ASSERT_TRUE(prefs->Save());
  EXPECT_EQ(readText(file), R"({"autolock":0,"autostart":true,"win":[0,0,0,0]})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Optional fields get a key once they are set, and an Art of false counts as set.
  ASSERT_TRUE(prefs->Update([](PrefsFields& p) {
    p.UpdAt = 7;
    p.Lang = "fr";
    p.Art = false;
  }));
  EXPECT_EQ(readText(file), R"({"autolock":0,"autostart":true,"win":[0,0,0,0],"updAt":7,"lang":"fr","art":false})");
  EXPECT_EQ(LoadPrefs(file)->Snap(), prefs->Snap());
}

TEST_F(PrefsTest, TheRenameIsRetriedFiftyTimesThenTheNewFileGoes) {
  // With 49 failures the 50th try succeeds; with 50 the last allowed try fails too. Both rounds
  // therefore count 50 tries: min(49 + 1, 50) and min(50 + 1, 50). The .new file is gone either
  // way, renamed in the first round and removed in the second, whose value never reaches the file.
  for (int failures : {49, 50}) {
    auto prefs = LoadPrefs(file);
    std::atomic<int> tries{0}, pauses{0};
    AtomicWriteOptions opts;
    opts.rename = [&](const fs::path& from, const fs::path& to) {
      EXPECT_EQ(from, fs::path(file.string() + ".new"));
      if (++tries <= failures) return std::make_error_code(std::errc::device_or_resource_busy);
      return AtomicWriteOptions::RenameFile(from, to);
    };
    // Returns at once, so the 10 ms asked for is checked without being slept through.
    opts.pause = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d.count(), 10);
      ++pauses;
    };
    prefs->SetWriteOptions(opts);
    Status s = prefs->Update([failures](PrefsFields& p) { p.HideToldAt = failures; });
    EXPECT_EQ(s.has_value(), failures < 50) << failures;
    EXPECT_EQ(tries.load(), std::min(failures + 1, 50));
    EXPECT_FALSE(fs::exists(file.string() + ".new"));
  }
  EXPECT_EQ(LoadPrefs(file)->Snap().HideToldAt, 49);
}

// A power cut after the rename must not leave an empty file behind: the
// new file's bytes reach the disk before its name replaces the old one.
TEST_F(PrefsTest, TheNewFileIsFlushedBeforeItsRename) {
  auto prefs = LoadPrefs(file);
  std::vector<std::string> steps;
  AtomicWriteOptions opts;
  opts.flush = [&](int fd, const fs::path& p) {
    steps.push_back("flush " + p.filename().string());
    return AtomicWriteOptions::FlushFile(fd, p);
  };
  opts.rename = [&](const fs::path& from, const fs::path& to) {
    steps.push_back("rename " + from.filename().string());
    return AtomicWriteOptions::RenameFile(from, to);
  };
  prefs->SetWriteOptions(opts);
  ASSERT_TRUE(prefs->Save());
  EXPECT_THAT(steps, ::testing::ElementsAre("flush desktop.json.new", "rename desktop.json.new"));

  // A flush that fails has to stop the save before the rename: the file keeps autolock 0 from the
  // Save above and no .new file is left.
  opts.flush = [](int, const fs::path&) { return std::make_error_code(std::errc::io_error); };
  prefs->SetWriteOptions(opts);
  EXPECT_FALSE(prefs->Update([](PrefsFields& p) { p.AutoLock = 60; }));
  EXPECT_EQ(LoadPrefs(file)->Snap().AutoLock, 0);
  EXPECT_FALSE(fs::exists(file.string() + ".new"));
}

TEST_F(PrefsTest, AFailedSaveLeavesTheOldValuesInForce) {
  auto prefs = LoadPrefs(file);
  ASSERT_TRUE(prefs->Update([](PrefsFields& p) { p.AutoLock = 300; }));
  AtomicWriteOptions opts;
  opts.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
  opts.pause = [](std::chrono::milliseconds) {};
  prefs->SetWriteOptions(opts);
  Status s = prefs->Update([](PrefsFields& p) {
    p.AutoLock = 60;
    p.Theme = "dark";
  });
  ASSERT_FALSE(s);
  // Neither change may show in memory after the failed write, or Snap would report values that the
  // next load does not find.
  EXPECT_EQ(prefs->Snap().AutoLock, 300);
  EXPECT_EQ(prefs->Snap().Theme, "");
  EXPECT_EQ(LoadPrefs(file)->Snap().AutoLock, 300);
}

// Each thread changes its own field, but a save writes the whole set. If two Updates could overlap
// between reading and writing, the later write would put back the old value of the other field. In
// round 0 the file must hold 1 and 100.
TEST_F(PrefsTest, ConcurrentUpdatesBothReachTheFile) {
  auto prefs = LoadPrefs(file);
  for (int round = 0; round < 20; ++round) {
    std::jthread a([&] { ASSERT_TRUE(prefs->Update([round](PrefsFields& p) { p.HideToldAt = round + 1; })); });
    std::jthread b([&] { ASSERT_TRUE(prefs->Update([round](PrefsFields& p) { p.UpdAt = round + 100; })); });
    a.join();
    b.join();
    PrefsFields onDisk = LoadPrefs(file)->Snap();
    EXPECT_EQ(onDisk.HideToldAt, round + 1);
    EXPECT_EQ(onDisk.UpdAt, round + 100);
  }
}

TEST_F(PrefsTest, AResetAfterAWipeKeepsOnlyLanguageAndTheme) {
  auto prefs = LoadPrefs(file);
  ASSERT_TRUE(prefs->Update([](PrefsFields& p) {
    p.AutoLock = 300;
    p.Autostart = false;
    p.HideToldAt = 1700000000;
    p.Win = {10, 20, 800, 600};
    p.UpdAt = 1700000001;
    p.Lang = "en";
    p.Theme = "dark";
    p.Art = false;
  }));
  ASSERT_TRUE(prefs->ResetAfterWipe());
  const PrefsFields want = with([](PrefsFields& p) {
    p.Lang = "en";
    p.Theme = "dark";
  });
  EXPECT_EQ(prefs->Snap(), want);
  EXPECT_EQ(LoadPrefs(file)->Snap(), want);
}

TEST_F(PrefsTest, WithoutAPathNothingIsWritten) {
  // Built without LoadPrefs, it has no file; Update still succeeds and changes memory alone.
  Prefs prefs;
  ASSERT_TRUE(prefs.Update([](PrefsFields& p) { p.AutoLock = 60; }));
  EXPECT_EQ(prefs.Snap().AutoLock, 60);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ProgramLang, TheStoredLanguageElseTheSystemOne) {
  Prefs prefs;
  EXPECT_EQ(ProgramLang(&prefs), SystemLang());
  ASSERT_TRUE(prefs.Update([](PrefsFields& p) { p.Lang = "sv"; }));
  EXPECT_EQ(ProgramLang(&prefs), "sv");
  ASSERT_TRUE(prefs.Update([](PrefsFields& p) { p.Lang = ""; }));
  EXPECT_EQ(ProgramLang(&prefs), SystemLang());
  EXPECT_EQ(ProgramLang(nullptr), SystemLang());
}

// Territory, encoding and modifier are cut off, and the first name that gives a supported language
// wins: de_DE.UTF-8 becomes de, and ja is passed over in favour of de_AT. C and POSIX are skipped,
// nn maps to nb, and en is the last resort.
TEST(ProgramLang, SystemLocaleNamesAreCleanedBeforeTheChoice) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"C", "POSIX", "de_DE.UTF-8"}, "de"},
      {{"nn_NO.UTF-8@euro", "en_US"}, "nb"},
      {{"ja_JP.UTF-8", "ja", "de_AT", "C"}, "de"},
      {{"sr_RS@latin", "sr"}, "sr"},
      {{"C.UTF-8", "C"}, "en"},
      {{}, "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(PickSystemLang(c.names), c.want) << ::testing::PrintToString(c.names);
}

}  // namespace
}  // namespace zelvo::desktop
