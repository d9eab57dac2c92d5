// The TPM backend against a real software TPM (swtpm): each test starts its
// own swtpm on Unix sockets in a temporary folder of its own, with its state
// there, and stops it by process ID. Sockets in the test's folder cannot be
// taken over by another suite's swtpm once this one stops, as a loopback port
// can.
#include "desktop/linux/tpm_chip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "crypto/random.h"
#include "desktop/keys/kek.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/tpm_keeper.h"
#include "engine/errors.h"
#include "engine/lock/lock_precheck.h"
#include "service_process.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;
using keys::ErrKekGone;
using testing::RunCommand;
using testing::WaitForSocket;

// host_ and platform_.chip are the same TpmChipHost, so a PIN keeper built on host_ and the KEK
// functions given platform_ work on one swtpm and one root folder.
class TpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process ID and test name keep two runs, and two tests of one run, out of each other's
    // folder. What an earlier process with the same ID left there is removed first, so the chip's
    // state starts empty.
    dir_ = fs::temp_directory_path() / ("tpm-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "root");
    // The TCTI finds the control socket beside the server's, with ".ctrl".
    socket_ = dir_ / "tpm.sock";
    // With these flags swtpm takes commands without being initialised over the control socket and
    // does the TPM's startup itself, so neither the host nor the tools have to.
    ASSERT_TRUE(swtpm_.Start({"swtpm", "socket", "--tpm2", "--server", "type=unixio,path=" + socket_.string(), "--ctrl",
                              "type=unixio,path=" + socket_.string() + ".ctrl", "--tpmstate",
                              "dir=" + (dir_ / "state").string(), "--flags", "not-need-init,startup-clear"},
                             dir_ / "swtpm.log"));
    // Start only launches the process. Both sockets must accept connections before the first TPM
    // command, which would otherwise race with swtpm's own start.
    ASSERT_TRUE(WaitForSocket(socket_.string() + ".ctrl")) << "swtpm did not start";
    ASSERT_TRUE(WaitForSocket(socket_));
    host_ = makeHost();
    platform_.chip = host_;
    // Waits that go through this hook return at once, so they cost the tests no time.
    platform_.pause = [](std::chrono::milliseconds) {};
  }
  void TearDown() override {
    // swtpm keeps its state and sockets in dir_, so it ends before the folder goes. GoogleTest
    // calls TearDown even after a fatal failure in SetUp.
    swtpm_.Stop();
    fs::remove_all(dir_);
  }

  std::string tcti() const { return "swtpm:path=" + socket_.string(); }
  // Each call gives a host object of its own on the same key folder and the same swtpm. What a
  // second host can open must therefore come from the files and the chip, not from the first one's
  // memory.
  std::shared_ptr<TpmChipHost> makeHost() {
    return std::make_shared<TpmChipHost>(dir_ / "root", TpmOptions{tcti(), ""});
  }
  // Points a tpm2-tools command at the test's swtpm. Without -T the tool would pick a TPM by its
  // own defaults, which could be the computer's real one, and one of the commands here clears the
  // chip.
  int tool(std::vector<std::string> argv) {
    argv.push_back("-T");
    argv.push_back(tcti());
    return RunCommand(argv);
  }
  Secret layerSecret() {
    Secret s(32);
    crypto::Rand(s.span());
    return s;
  }

  fs::path dir_;
  fs::path socket_;
  testing::ServiceProcess swtpm_;
  std::shared_ptr<TpmChipHost> host_;
  keys::KekPlatform platform_;
};

TEST_F(TpmTest, KekMadeInTheChipOpensAfterARestart) {
  Result<keys::OpenedKek> first = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(first->inChip);
  Result<Bytes> wrapped = first->vault->Wrap(ToBytes("a key the store keeps wrapped!!!"));
  ASSERT_TRUE(wrapped);
  // A new program object, as after a restart of the program.
  keys::KekPlatform again = platform_;
  // The copy still shares host_; only this new host makes the second OpenKek start from the key
  // file.
  again.chip = makeHost();
  Result<keys::OpenedKek> reopened = keys::OpenKek(again, dir_ / "root");
  ASSERT_TRUE(reopened) << reopened.error().Message();
  Result<Secret> key = reopened->vault->Unwrap(*wrapped);
  ASSERT_TRUE(key);
  EXPECT_EQ(AsString(key->view()), "a key the store keeps wrapped!!!");
  // The key file is private to the user.
  std::vector<std::string> names = *(*host_->Open())->Names(keys::KeyPrefix(dir_ / "root"));
  // One name after two calls of OpenKek: the second found the first one's key and made no other.
  ASSERT_EQ(names.size(), 1u);
  fs::path file = dir_ / "root" / "chip" / (names[0] + ".key");
  // The mask keeps the nine permission bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TpmTest, PinSealOpenWrongPinAndLockoutUncounted) {
  keys::TpmKeeper keeper(host_, keys::KeyPrefix(dir_ / "root") + "pin-");
  Secret secret = layerSecret();
  Result<Bytes> record = keeper.SealPIN(secret, "123456");
  ASSERT_TRUE(record) << record.error().Message();
  Result<Secret> opened = keeper.OpenPIN(*record, "123456");
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(ToBytes(opened->view()), ToBytes(secret.view()));

  // Three tries are allowed, and 600 seconds pass before a failure is forgotten. The loop below
  // therefore uses up all the tries, and none comes back while the test runs.
  ASSERT_EQ(tool({"tpm2_dictionarylockout", "--setup-parameters", "--max-tries=3", "--recovery-time=600",
                  "--lockout-recovery-time=600"}),
            0);
  for (int i = 0; i < 3; ++i) {
    Result<Secret> wrong = keeper.OpenPIN(*record, "654321");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().SameAs(engine::ErrLockPin())) << i << ": " << wrong.error().Message();
  }
  // The fourth: the chip is in lockout, and the unlock's pre-check does not
  // count an attempt the chip refused.
  std::optional<engine::LockCfg> lock = engine::LockCfg{};
  lock->On = true;
  engine::PinCheck check = engine::PreCheckWith(
      lock, "654321", UnixMillis(1'800'000'000'000), [] { return Status{}; },
      [&](std::string_view pin) -> Status {
        // Only the error is passed on to the pre-check; the opened secret is dropped here.
        Result<Secret> s = keeper.OpenPIN(*record, pin);
        if (!s) return Fail(s.error());
        return {};
      });
  ASSERT_FALSE(check.status);
  // The PIN is wrong here too, but a TPM in lockout refuses without looking at it, so the error
  // must be ErrChipWait and not ErrLockPin.
  EXPECT_TRUE(check.status.error().SameAs(engine::ErrChipWait())) << check.status.error().Message();
  EXPECT_EQ(lock->Fails, 0);
  // The KEK's key is exempt from the lockout.
  EXPECT_TRUE(keys::OpenKek(platform_, dir_ / "root"));
}

TEST_F(TpmTest, ChipGoneIsChipDownNotAWrongPin) {
  keys::TpmKeeper keeper(host_, keys::KeyPrefix(dir_ / "root") + "pin-");
  Result<Bytes> record = keeper.SealPIN(layerSecret(), "123456");
  ASSERT_TRUE(record);
  ASSERT_TRUE(keys::OpenKek(platform_, dir_ / "root"));
  // Both keys were made while the chip ran, so the failures below come from the stopped swtpm and
  // not from a missing key.
  swtpm_.Stop();
  Result<Secret> opened = keeper.OpenPIN(*record, "123456");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(engine::ErrChipDown())) << opened.error().Message();
  EXPECT_FALSE(opened.error().Is(engine::ErrLockPin()));
  Result<keys::OpenedKek> kek = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_FALSE(kek);
  EXPECT_TRUE(kek.error().Is(engine::ErrChipDown()));
  // The key files are still in the root folder; a chip that does not answer must not be reported
  // as a lost key.
  EXPECT_FALSE(kek.error().Is(ErrKekGone()));
  EXPECT_FALSE(keys::ChipNow(platform_));
}

TEST_F(TpmTest, ClearedChipLosesTheKeys) {
  keys::TpmKeeper keeper(host_, keys::KeyPrefix(dir_ / "root") + "pin-");
  Result<Bytes> record = keeper.SealPIN(layerSecret(), "123456");
  ASSERT_TRUE(record);
  ASSERT_TRUE(keys::OpenKek(platform_, dir_ / "root"));
  // Clearing gives the TPM a new storage seed. The key files stay on disk, but the chip can no
  // longer load keys made under the old seed.
  ASSERT_EQ(tool({"tpm2_clear"}), 0);
  Result<keys::OpenedKek> kek = keys::OpenKek(platform_, dir_ / "root");
  // OpenKek must fail here and not quietly make a new key, which would hide that whatever the old
  // one wrapped is lost.
  ASSERT_FALSE(kek);
  EXPECT_TRUE(kek.error().Is(ErrKekGone())) << kek.error().Message();
  Result<Secret> opened = keeper.OpenPIN(*record, "123456");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrKekGone())) << opened.error().Message();
}

TEST_F(TpmTest, WipeAllShredsThisRootsKeyFilesOnly) {
  fs::path root = dir_ / "root";
  ASSERT_TRUE(keys::OpenKek(platform_, root));
  keys::TpmKeeper keeper(host_, keys::KeyPrefix(root) + "pin-");
  Result<Bytes> record = keeper.SealPIN(layerSecret(), "123456");
  ASSERT_TRUE(record);
  // Another root's key beside ours, and a link planted among the key files.
  std::string foreign = keys::KeyPrefix("/elsewhere") + "kek-0011223344556677";
  ASSERT_TRUE((*host_->Open())->Create(foreign, nullptr));
  fs::path target = dir_ / "precious.txt";
  std::ofstream(target) << "keep me";
  // The link's name carries this root's prefix, so the wipe does pick it up. The link itself must
  // go, while the file it points to keeps its text.
  fs::create_symlink(target, root / "chip" / (keys::KeyPrefix(root) + "kek-planted.key"));
  ASSERT_TRUE(keys::WipeAll(platform_, root));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root / "chip")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{foreign + ".key"});
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_TRUE(keeper.OpenPIN(*record, "123456").error().Is(ErrKekGone()));
  // A second wipe finds nothing of this root and still succeeds.
  EXPECT_TRUE(keys::WipeAll(platform_, root));
}

TEST_F(TpmTest, NamesThatCouldLeaveTheKeyFolderAreRefused) {
  std::unique_ptr<keys::Chip> chip = std::move(*host_->Open());
  for (const char* name : {"../kek", "a/b", "", "x.y"}) {
    EXPECT_FALSE(chip->Create(name, nullptr)) << name;
    Result<Secret> d = chip->Decrypt(name, nullptr, ToBytes("x"));
    ASSERT_FALSE(d) << name;
    // Decrypt answers a refused name as it does a key that is gone.
    EXPECT_TRUE(d.error().Is(ErrKekGone())) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "kek.key"));
}

TEST(ChipPresence, DeviceStates) {
  EXPECT_EQ(ProbeChip("/nonexistent/tpmrm0"), ChipPresence::kAbsent);
  EXPECT_TRUE(noTPM("/nonexistent/tpmrm0"));
  // The null device exists and can be opened, which is enough to count as present; the probe sends
  // it no TPM command that could fail.
  EXPECT_FALSE(noTPM("/dev/null"));
  EXPECT_FALSE(TpmChipHost("/tmp", TpmOptions{"device:/nonexistent/tpmrm0", "/nonexistent/tpmrm0"}).Present());
  EXPECT_EQ(ProbeChip("/dev/null"), ChipPresence::kReady);
  // Root can open this file whatever its mode, so a device that exists but cannot be opened is
  // only seen as an ordinary user.
  if (::geteuid() != 0) {
    EXPECT_EQ(ProbeChip("/etc/shadow"), ChipPresence::kBroken);
  }
}

}  // namespace
}  // namespace zelvo::desktop
