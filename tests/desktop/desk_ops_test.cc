/*
 * Drives DeskOps through a fixture of in-memory fakes, while the preferences are real and written
 * to a scratch directory. The fakes record calls and hold switches that a test flips between
 * steps; the callbacks append to the shared list seen, so the order of side effects can be checked
 * as well as their presence. rebuild() makes a new DeskOps over the same fakes and preferences,
 * and a test that changes portable has to call it. Results are judged from three sides: the
 * returned status or value, the preferences in memory or on disk, and what the fakes recorded.
 */
#include "desktop/desk_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/update_record.h"
#include "i18n/render.h"
#include "store/support/scratch_dir.h"

namespace zelvo::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FakeWindow final : public DeskWindow {
 public:
  // Runs the function at once on the caller's thread, so whatever DeskOps posts to the window has
  // already happened when its method returns and the test can check it without waiting.
  void Post(std::function<void()> fn) override { fn(); }
  bool Shown() override { return shown; }
  LockRules& Rules() override { return rules; }
  void ArmLockTimer(std::chrono::milliseconds d) override { armed.push_back(d.count()); }
  void Relabel() override { ++relabels; }
  void Quit() override { ++quits; }

  bool shown = true;
  LockRules rules;
  std::vector<int64_t> armed;
  int relabels = 0;
  int quits = 0;
};

class FakeChip final : public KeyChip {
 public:
  ChipState State() override { return state; }
  // Sets inChip and leaves protector as it was, which is why a test that expects another protector
  // after the move writes it into state itself.
  Status ToChip() override {
    ++moves;
    state.inChip = true;
    return {};
  }
  // Clears keyringNow together with the new protector, so that a later Info() no longer has a move
  // to offer.
  Status ToKeyring() override {
    ++keyringMoves;
    state.protector = "keyring";
    state.keyringNow = false;
    return {};
  }
  ChipState state;
  int moves = 0;
  int keyringMoves = 0;
};

class FakeUpdates final : public UpdateControl {
 public:
  bool Ready() override { return ready; }
  // A failed fetch is counted but leaves ready untouched. A successful one copies newer into
  // ready, so newer=false plays "up to date" and newer=true plays an update waiting for a restart.
  Status Fetch() override {
    ++fetches;
    if (!fetchResult) return fetchResult;
    ready = newer;
    return {};
  }
  void Restart() override { ++restarts; }
  bool ready = false;
  bool newer = false;
  Status fetchResult;
  int fetches = 0;
  int restarts = 0;
};

class FakeSession final : public Session {
 public:
  // The counter is held by reference because it must outlive the session: it belongs to
  // FakeSessions, which the fixture destroys after DeskOps. It is atomic so that a close on
  // another thread may raise it.
  explicit FakeSession(std::atomic<int>& closed) : closed_(closed) {}
  void Close() override { ++closed_; }

 private:
  std::atomic<int>& closed_;
};

class FakeSessions final : public SessionFactory {
 public:
  void StopDisk() override { steps.push_back("stopDisk"); }
  std::shared_ptr<Session> NewSession() override {
    steps.push_back("new");
    return std::make_shared<FakeSession>(closed);
  }
  std::vector<std::string> steps;
  std::atomic<int> closed{0};
};

// EXPECT does not stop the test, so text that fails to parse is reported and a default Value goes
// on to the caller instead of an empty result being dereferenced.
json::Value parse(std::string_view text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

class DeskOpsTest : public ::testing::Test {
 protected:
  // Safe to build here because the member initialisers, the loaded preferences among them, have
  // run before the constructor's body.
  DeskOpsTest() { rebuild(); }

  // The new DeskOps is complete before the assignment destroys the old one. Preferences, fakes and
  // seen carry over, so counts such as window.quits run on across a rebuild.
  void rebuild() {
    DeskDeps d;
    d.prefs = prefs.get();
    d.clock = &clock;
    // Copied by value, unlike inCall and wipeResult, which the lambdas read through this when they
    // are called. Changing portable therefore has no effect until the next rebuild().
    d.portable = portable;
    d.chip = &chip;
    d.window = &window;
    d.updates = &updates;
    d.sessions = &sessions;
    d.inCall = [this] { return inCall; };
    d.wipeStore = [this] {
      seen.push_back("wipe");
      return wipeResult;
    };
    d.setAutostart = [this](bool on) {
      seen.push_back(on ? "autostart:on" : "autostart:off");
      return Status{};
    };
    d.removeEntries = [this] {
      seen.push_back("entries");
      return Status{};
    };
    d.root = dir.path();
    ops = std::make_unique<DeskOps>(d);
  }

  // Renders in the language DeskOps would use, so the expected messages hold whatever the system
  // language of the machine is.
  std::string text(std::string_view key) {
    return i18n::Render(ProgramLang(prefs.get()), i18n::T(std::string(key)));
  }

  // Declared first and so destroyed last: the preferences file lies inside it. ops comes last for
  // the same reason, since it holds raw pointers to the members above and must go before them.
  store::testkit::ScratchDir dir;
  std::unique_ptr<Prefs> prefs = LoadPrefs(dir.path() / "desktop.json");
  ManualClock clock;
  bool portable = false;
  bool inCall = false;
  Status wipeResult;
  FakeChip chip;
  FakeWindow window;
  FakeUpdates updates;
  FakeSessions sessions;
  std::vector<std::string> seen;
  std::unique_ptr<DeskOps> ops;
};

TEST_F(DeskOpsTest, SettingsAcceptOnlyTheirOwnValues) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  };
  // The rows run in order against one DeskOps, so the last accepted value of a key is what
  // remains. Numbers are judged by value and not by spelling: 3.6e3 is 3600 and passes, 6e1 is 60
  // and passes, 1e3 is 1000 and is refused. Keys are case-sensitive, and a value of the wrong JSON
  // type is refused even when its text looks right.
  const std::vector<Case> cases = {
      {"autolock", "120", false}, {"autolock", "60.5", false},  {"autolock", "\"60\"", false},
      {"autolock", "3.6e3", true}, {"autolock", "1e3", false}, {"autolock", "60.0", true},  {"autolock", "6e1", true},
      {"autolock", "-1", true},    {"autostart", "\"true\"", false}, {"autostart", "1", false},
      {"autostart", "false", true}, {"lang", "\"EN\"", false},    {"lang", "\"xx\"", false},
      {"lang", "\"de\"", true},     {"lang", "\"\"", true},       {"theme", "\"blue\"", false},
      {"theme", "\"dark\"", true},  {"art", "true", false},       {"art", "\"off\"", true},
      {"colour", "\"red\"", false}, {"Autolock", "60", false},    {"art", "null", false},
  };
  for (const auto& c : cases) {
    // Taken anew for each row, because the accepted rows before it have already changed the
    // preferences.
    PrefsFields before = prefs->Snap();
    Status s = ops->Set(c.key, parse(c.value));
    EXPECT_EQ(s.has_value(), c.ok) << c.key << "=" << c.value;
    if (!c.ok) {
      EXPECT_TRUE(s.error().SameAs(ErrNoSuchSetting())) << c.key << "=" << c.value;
      EXPECT_EQ(prefs->Snap(), before) << c.key << "=" << c.value;
    }
  }
  // Loads the file afresh, which shows that the accepted values reached the disk and not just the
  // memory of prefs.
  PrefsFields now = LoadPrefs(dir.path() / "desktop.json")->Snap();
  EXPECT_EQ(now.AutoLock, -1);
  EXPECT_FALSE(now.Autostart);
  EXPECT_EQ(now.Lang, "");
  EXPECT_EQ(now.Theme, "dark");
  EXPECT_EQ(now.Art, false);
  EXPECT_THAT(seen, ElementsAre("autostart:off"));
  // Two accepted language changes, to "de" and back to none; the refused "EN" and "xx" relabel
  // nothing.
  EXPECT_EQ(window.relabels, 2);
}

TEST_F(DeskOpsTest, AnAutoLockOfSixtyPointZeroIsSixty) {
  ASSERT_TRUE(ops->Set("autolock", parse("60.0")));
  EXPECT_EQ(prefs->Snap().AutoLock, 60);
  EXPECT_EQ(window.rules.Mode, 60);
}

TEST_F(DeskOpsTest, ClearingTheLanguageReturnsToTheSystemOne) {
  ASSERT_TRUE(ops->Set("lang", parse("\"uk\"")));
  EXPECT_EQ(ProgramLang(prefs.get()), "uk");
  ASSERT_TRUE(ops->Set("lang", parse("\"\"")));
  EXPECT_EQ(ProgramLang(prefs.get()), SystemLang());
}

TEST_F(DeskOpsTest, AutoLockWhileHiddenCountsFromTheChange) {
  window.shown = false;
  window.rules.Hidden(clock.Now());
  // Were the time counted from the hiding, the new limit of 60 seconds would have passed long ago
  // and the window would lock the moment the setting changed.
  clock.Advance(500'000);  // hidden for long already
  ASSERT_TRUE(ops->Set("autolock", parse("60")));
  // 60 seconds in milliseconds plus 50, so the timer fires shortly after Due() turns true, which
  // the check below finds at 60'000.
  EXPECT_THAT(window.armed, ElementsAre(60'050));
  EXPECT_FALSE(window.rules.Due(clock.Now()));
  clock.Advance(60'000);
  EXPECT_TRUE(window.rules.Due(clock.Now()));

  // -1 and 0 arm nothing; a shown window only takes the mode.
  ASSERT_TRUE(ops->Set("autolock", parse("-1")));
  ASSERT_TRUE(ops->Set("autolock", parse("0")));
  window.shown = true;
  ASSERT_TRUE(ops->Set("autolock", parse("300")));
  EXPECT_THAT(window.armed, ElementsAre(60'050));
  EXPECT_EQ(window.rules.Mode, 300);
}

TEST_F(DeskOpsTest, AFailedSaveKeepsTheOldSettingAndRunsNoEffect) {
  AtomicWriteOptions broken;
  broken.rename = [](const std::filesystem::path&, const std::filesystem::path&) {
    return std::make_error_code(std::errc::read_only_file_system);
  };
  // Does nothing, so a writer that pauses while saving costs the test no time.
  broken.pause = [](std::chrono::milliseconds) {};
  prefs->SetWriteOptions(broken);
  // Hidden on purpose: a successful change to 60 would arm a timer here, so the empty list below
  // proves that the failed save came before the effect.
  window.shown = false;
  EXPECT_FALSE(ops->Set("autolock", parse("60")));
  EXPECT_FALSE(ops->Set("autostart", parse("false")));
  EXPECT_FALSE(ops->Set("lang", parse("\"de\"")));
  EXPECT_EQ(prefs->Snap(), PrefsFields{});
  EXPECT_THAT(window.armed, IsEmpty());
  EXPECT_THAT(seen, IsEmpty());
  EXPECT_EQ(window.relabels, 0);
  EXPECT_NE(ops->Info().text.find(R"("autolock":0,"autostart":true,)"), std::string::npos) << ops->Info().text;
}

TEST_F(DeskOpsTest, InfoNamesTheChipOnlyOnceItsKindIsKnown) {
  ASSERT_TRUE(prefs->Update([](PrefsFields& p) {
    p.AutoLock = 300;
    p.Theme = "light";
  }));
  // Left without its closing brace so that each check can append the chip fields it expects.
  // SystemLang() is spliced in because it differs between machines.
  const std::string head = R"({"version":"0.8.12","build":"47","autolock":300,"autostart":true,"portable":false,)"
                           R"("hello":false,"lang":"","sysLang":")" + SystemLang() + R"(","theme":"light","art":true)";
  EXPECT_EQ(ops->Info().text, head + "}");
  chip.state = {.known = true, .inChip = false, .chipNow = false, .reported = false, .protector = "keyring"};
  EXPECT_EQ(ops->Info().text, head + R"(,"chip":false,"chipNow":false,"protector":"keyring"})");
  chip.state.reported = true;
  EXPECT_EQ(ops->Info().text, head + R"(,"chip":false,"chipNow":false,"chipBroken":true,"protector":"keyring"})");
  // reported is still true, yet chipBroken disappears: it is shown for a reported chip that cannot
  // be used now.
  chip.state.chipNow = true;
  EXPECT_EQ(ops->Info().text, head + R"(,"chip":false,"chipNow":true,"protector":"keyring"})");
  // The fake sets inChip, and from then on chipNow is left out of the text although the state
  // still holds true.
  ASSERT_TRUE(ops->ToChip());
  chip.state.protector = "tpm";
  EXPECT_EQ(ops->Info().text, head + R"(,"chip":true,"protector":"tpm"})");
}

TEST_F(DeskOpsTest, InfoOffersTheKeyringOnlyForTheKeyFile) {
  const std::string head = R"({"version":"0.8.12","build":"47","autolock":0,"autostart":true,"portable":false,)"
                           R"("hello":false,"lang":"","sysLang":")" + SystemLang() + R"(","theme":"","art":true)";
  chip.state = {.known = true, .protector = "file"};
  EXPECT_EQ(ops->Info().text, head + R"(,"chip":false,"chipNow":false,"protector":"file"})");
  chip.state.keyringNow = true;
  EXPECT_EQ(ops->Info().text, head + R"(,"chip":false,"chipNow":false,"protector":"file","keyringNow":true})");
  ASSERT_TRUE(ops->ToKeyring());
  EXPECT_EQ(chip.keyringMoves, 1);
  EXPECT_EQ(ops->Info().text, head + R"(,"chip":false,"chipNow":false,"protector":"keyring"})");
}

TEST_F(DeskOpsTest, UpdateNowRefusesInACallAndInPortableMode) {
  inCall = true;
  Result<bool> r = ops->UpdateNow();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), text("win.updateInCall"));
  // The call is checked before anything is fetched, so a refusal costs no download.
  EXPECT_EQ(updates.fetches, 0);

  inCall = false;
  updates.fetchResult = Fail(Error::New("relay down"));
  r = ops->UpdateNow();
  ASSERT_FALSE(r);
  // The message is the translated general one; the cause "relay down" does not reach the user.
  EXPECT_EQ(r.error().Message(), text("win.updateFail"));

  // A build without an update-signing key says so rather than "failed".
  updates.fetchResult = Fail(ErrNoUpdateKey());
  r = ops->UpdateNow();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), text("win.noUpdateKey"));
  // Guards the comparison above, which would also hold if both sides had merely returned the key
  // for want of a translation.
  EXPECT_NE(text("win.noUpdateKey"), "win.noUpdateKey");

  updates.fetchResult = {};
  r = ops->UpdateNow();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // up to date
  updates.newer = true;
  r = ops->UpdateNow();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // Checked after both successful runs, so it also shows that the "up to date" answer did not
  // restart.
  EXPECT_EQ(updates.restarts, 1);

  portable = true;
  rebuild();
  r = ops->UpdateNow();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), text("win.noUpdatePortable"));
  EXPECT_NE(text("win.noUpdatePortable"), "win.noUpdatePortable");
}

TEST_F(DeskOpsTest, AnUninstallWhoseEraseFailsStillRemovesTheEntriesAndQuits) {
  wipeResult = Fail(Error::New("erase failed"));
  rebuild();
  Status s = ops->Uninstall();
  ASSERT_FALSE(s);
  // The error of the erase is what the caller gets, although the later steps ran: entries removed,
  // quit requested, and the root directory handed over for removal after exit.
  EXPECT_EQ(s.error().Message(), "erase failed");
  EXPECT_THAT(seen, ElementsAre("wipe", "entries"));
  EXPECT_EQ(window.quits, 1);
  EXPECT_EQ(ops->RemoveAfterExit(), dir.path());

  // Portable: only the erase, and nothing is scheduled for removal.
  seen.clear();
  portable = true;
  wipeResult = {};
  rebuild();
  EXPECT_TRUE(ops->Uninstall());
  EXPECT_THAT(seen, ElementsAre("wipe"));
  EXPECT_EQ(ops->RemoveAfterExit(), std::nullopt);
  // Counts both runs, as the window outlives the rebuild: a portable uninstall quits too.
  EXPECT_EQ(window.quits, 2);
}

TEST_F(DeskOpsTest, ResetClosesTheOldSessionAndMakesANewOne) {
  ops->Reset();  // no session yet: only a new one
  // Holding this reference keeps the first session alive, so the second cannot be given the same
  // address and the comparison below means something.
  auto first = ops->Current();
  ASSERT_NE(first, nullptr);
  ops->Reset();
  EXPECT_NE(ops->Current(), first);
  first.reset();
  ops.reset();  // waits for the close
  // One and not two: the replaced session is closed, while destroying DeskOps does not call
  // Close() on the current one.
  EXPECT_EQ(sessions.closed.load(), 1);
  EXPECT_THAT(sessions.steps, ElementsAre("stopDisk", "new", "stopDisk", "new"));
}

}  // namespace
}  // namespace zelvo::desktop
