// The keyring backend against Debian's gnome-keyring daemon on a private
// session bus that this suite starts (without service activation, so the
// daemon is there only when a test starts it) and stops by process ID.
#include "desktop/linux/keyring_protector.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "desktop/keys/fake_chip.h"
#include "desktop/keys/file_protector.h"
#include "desktop/keys/kek.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/shred.h"
#include "desktop/linux/key_platform.h"
#include "service_process.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;
using keys::ErrKekGone;
using keys::ErrKeyringWaitKey;

// startDaemon feeds this to the daemon's standard input and unlockLogin sends it again over the
// bus, so both must use the same bytes.
constexpr const char* kPassword = "keyring password for tests";

// One private bus and one connection serve the whole suite, while each test has its own
// directories and its own daemon. The bus address and the XDG variables go through the
// environment, so they must be set before a daemon is started, since the child inherits them at
// the fork.
class KeyringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process ID keeps parallel runs apart; the removal below clears what a dead run with the
    // same ID may have left.
    base_ = fs::temp_directory_path() / ("keyring-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before dbus-daemon reads it.
    std::ofstream(base_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << base_.string()
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus_ = new testing::ServiceProcess;
    fs::path address = base_ / "bus.address";
    // --nofork keeps the bus in the child whose ID ServiceProcess holds. The address goes to
    // descriptor 1, which spawn redirects to the file given as the log, and so base_/bus.address
    // receives it.
    bus_->Start({"dbus-daemon", "--config-file=" + (base_ / "bus.conf").string(), "--nofork",
                 "--print-address=1"},
                address);
    std::error_code ec;
    // A missing file makes file_size return its maximum value and set ec, so the second half of
    // the condition keeps the loop waiting; an empty file keeps it waiting through the first half.
    // 500 rounds of 10 ms bound the wait at about five seconds.
    for (int i = 0; i < 500 && (fs::file_size(address, ec) == 0 || ec); ++i) ::usleep(10'000);
    std::ifstream in(address);
    std::string addr;
    std::getline(in, addr);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);
    // The bus outlives every test; the process must not end when it goes.
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A failed connection stays null here; the assertion in SetUp then fails each test instead of
    // letting it run on another bus.
    if (connection_ != nullptr) g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  static void TearDownTestSuite() {
    delete bus_;
    fs::remove_all(base_);
  }

  // A fresh data directory per test means that the daemon finds no login keyring from an earlier
  // test, while a daemon restarted within one test finds the one it made before.
  void SetUp() override {
    ASSERT_NE(connection_, nullptr) << "no private session bus";
    dir_ = base_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "run");
    // The XDG base directory specification wants the runtime directory open to its owner alone.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::create_directories(dir_ / "root");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    // The tag is made from the data root, and it is what keeps the items of two roots apart in one
    // keyring.
    platform_.keyring = std::make_shared<KeyringProtector>(keys::Tag(dir_ / "root"));
    platform_.file = std::make_shared<keys::FileProtector>(dir_ / "root");
    // The functions themselves are handed over, not their results, so the platform sees a daemon
    // that a test starts or stops after SetUp.
    platform_.keyringRegistered = SecretServiceRegistered;
    platform_.keyringHasDefault = SecretServiceHasDefault;
  }
  void TearDown() override { daemon_.Stop(); }

  // Starts the daemon with the login keyring unlocked by the password.
  void startDaemon() {
    // With --unlock the daemon reads the password from standard input up to its end; Start writes
    // it and closes the pipe, without which the daemon would go on reading.
    ASSERT_TRUE(daemon_.Start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                              dir_ / "daemon.log", kPassword));
    // Start returns as soon as the child exists, which is before the daemon owns its bus name,
    // hence the polling.
    for (int i = 0; i < 500 && !SecretServiceRegistered(); ++i) ::usleep(10'000);
    ASSERT_TRUE(SecretServiceRegistered());
    // The login collection becomes the default once it is unlocked; a
    // daemon started again over an existing keyring may leave it locked.
    for (int i = 0; i < 100 && !defaultUnlocked(); ++i) ::usleep(10'000);
    // After about a second of polling the unlock is done explicitly, which covers the restart in
    // AbsentDaemonWaitsAndARestartedOneOpens.
    if (!defaultUnlocked()) unlockLogin();
    ASSERT_TRUE(defaultUnlocked());
  }
  // The daemon as the session bus starts it in a plain X session: no login
  // keyring was ever made, so there is no default collection.
  void startDaemonWithoutDefault() {
    // Without --unlock no password is passed and no login keyring is created, so only the
    // registration is waited for, not a default collection.
    ASSERT_TRUE(daemon_.Start({"gnome-keyring-daemon", "--foreground", "--components=secrets"}, dir_ / "daemon.log"));
    for (int i = 0; i < 500 && !SecretServiceRegistered(); ++i) ::usleep(10'000);
    ASSERT_TRUE(SecretServiceRegistered());
  }
  void stopDaemon() {
    daemon_.Stop();
    // Stop has already reaped the process, but the bus drops the name in its own time. A
    // startDaemon called too early could take the old registration for the new daemon's.
    for (int i = 0; i < 500 && SecretServiceRegistered(); ++i) ::usleep(10'000);
    ASSERT_FALSE(SecretServiceRegistered());
  }
  // What the desktop's unlock dialog does: the login keyring's password
  // handed to gnome-keyring over its own interface, in a plain session.
  static void unlockLogin() {
    GError* err = nullptr;
    // A "plain" session does no key agreement, so its input is an empty string. The reply holds an
    // output variant and the object path of the session, which the secret below must name.
    GVariant* opened = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    ASSERT_NE(opened, nullptr) << err->message;
    GVariant* output = nullptr;
    const char* session = nullptr;
    // output comes with a reference of its own, but session only points into opened, so opened has
    // to live until the secret has been built from it.
    g_variant_get(opened, "(v&o)", &output, &session);
    // The secret is a struct of session path, algorithm parameters, value and content type. The
    // parameters are a zero-length array in a plain session. The new variant is floating, and the
    // call's argument tuple takes it over.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1), "text/plain");
    // err is still null here, because the assertion above returns when the first call fails; GLib
    // requires that of an error location that is used again.
    GVariant* done = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    // Released before the assertion, whose early return would otherwise leak both.
    g_variant_unref(output);
    g_variant_unref(opened);
    ASSERT_NE(done, nullptr) << err->message;
    g_variant_unref(done);
  }
  // Opens a new service proxy at each call, so the lock state is read from the daemon now and not
  // from properties cached earlier. Each failure, a missing service or a missing default alias
  // included, counts as not unlocked, which lets startDaemon poll it.
  static bool defaultUnlocked() {
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_LOAD_COLLECTIONS,
                                                      nullptr, nullptr);
    if (service == nullptr) return false;
    SecretCollection* c =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    bool ok = c != nullptr && !secret_collection_get_locked(c);
    if (c != nullptr) g_object_unref(c);
    g_object_unref(service);
    return ok;
  }
  static void lockAll() {
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_LOAD_COLLECTIONS,
                                                      nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    // The return value is the number of objects locked, so at least 1 proves that a collection was
    // really closed.
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, nullptr), 1);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
  }
  // Both wrappers are dereferenced unchecked: call it only after an OpenKek or a move has written
  // kek.bin.
  Bytes kekFile() { return **keys::ReadKeyFile(dir_ / "root" / "kek.bin"); }

  static inline fs::path base_;
  static inline testing::ServiceProcess* bus_ = nullptr;
  static inline GDBusConnection* connection_ = nullptr;
  fs::path dir_;
  testing::ServiceProcess daemon_;
  keys::KekPlatform platform_;
};

TEST_F(KeyringTest, RoundTripThroughTheKeyring) {
  startDaemon();
  Result<keys::OpenedKek> first = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->kind, keys::kKindKeyring);
  // Byte 4 of the record holds the protector's kind, and the protector's own data starts at byte
  // 5; the keyring's begins with SS1.
  EXPECT_EQ(kekFile()[4], keys::kKindKeyring);
  EXPECT_EQ(AsString(ByteView(kekFile()).subspan(5, 3)), "SS1");
  EXPECT_FALSE(fs::exists(dir_ / "root" / "kek.key"));
  Result<Bytes> wrapped = first->vault->Wrap(ToBytes("a key the store keeps wrapped!!!"));
  ASSERT_TRUE(wrapped);
  keys::KekPlatform again = platform_;
  // A new protector object with the same tag has nothing in memory from the first one, so the key
  // it opens must come from the daemon.
  again.keyring = std::make_shared<KeyringProtector>(keys::Tag(dir_ / "root"));
  Result<keys::OpenedKek> reopened = keys::OpenKek(again, dir_ / "root");
  ASSERT_TRUE(reopened) << reopened.error().Message();
  EXPECT_EQ(AsString(reopened->vault->Unwrap(*wrapped)->view()), "a key the store keeps wrapped!!!");
  // Another data root gets its own item.
  fs::create_directories(dir_ / "other");
  keys::KekPlatform other = platform_;
  other.keyring = std::make_shared<KeyringProtector>(keys::Tag(dir_ / "other"));
  ASSERT_TRUE(keys::OpenKek(other, dir_ / "other"));
  // Forgetting the item of one root must leave the other root's item in place, though both lie in
  // the same collection.
  ASSERT_TRUE(platform_.keyring->Forget());
  EXPECT_TRUE(keys::OpenKek(other, dir_ / "other"));
}

TEST_F(KeyringTest, DeletedItemIsKekGone) {
  startDaemon();
  ASSERT_TRUE(keys::OpenKek(platform_, dir_ / "root"));
  Bytes file = kekFile();
  ASSERT_TRUE(platform_.keyring->Forget());
  Result<keys::OpenedKek> opened = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrKekGone())) << opened.error().Message();
  // The record stays byte for byte the same: a lost item is reported, and no new KEK is written
  // over the old record.
  EXPECT_EQ(kekFile(), file);
  EXPECT_TRUE(platform_.keyring->Forget());  // nothing left: still fine
}

TEST_F(KeyringTest, LockedCollectionWaitsAndOpensAfterUnlocking) {
  startDaemon();
  Result<keys::OpenedKek> first = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_TRUE(first);
  Result<Bytes> wrapped = first->vault->Wrap(ToBytes("a key the store keeps wrapped!!!"));
  lockAll();
  Result<keys::OpenedKek> locked = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(ErrKeyringWaitKey())) << locked.error().Message();
  // A lock can be lifted, so it must be told apart from a deleted item, which is final.
  EXPECT_FALSE(locked.error().Is(ErrKekGone()));
  // The user unlocks the login keyring.
  unlockLogin();
  ASSERT_TRUE(defaultUnlocked());
  Result<keys::OpenedKek> unlocked = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_TRUE(unlocked) << unlocked.error().Message();
  EXPECT_EQ(AsString(unlocked->vault->Unwrap(*wrapped)->view()), "a key the store keeps wrapped!!!");
}

TEST_F(KeyringTest, LockedAtFirstStartWaitsAndWritesNothing) {
  startDaemon();
  // The service is registered and has a default collection, only a locked one. That must make a
  // first start wait, not fall back to the key file as it does with no service at all.
  lockAll();
  Result<keys::OpenedKek> first = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(ErrKeyringWaitKey())) << first.error().Message();
  EXPECT_FALSE(fs::exists(dir_ / "root" / "kek.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "root" / "kek.key"));
}

TEST_F(KeyringTest, AbsentDaemonWaitsAndARestartedOneOpens) {
  startDaemon();
  Result<keys::OpenedKek> first = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_TRUE(first);
  Result<Bytes> wrapped = first->vault->Wrap(ToBytes("a key the store keeps wrapped!!!"));
  daemon_.Stop();
  for (int i = 0; i < 500 && SecretServiceRegistered(); ++i) ::usleep(10'000);
  // kek.bin already names the keyring, so an absent service means waiting here, whereas the same
  // absence at a first start selects the key file.
  Result<keys::OpenedKek> absent = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().Is(ErrKeyringWaitKey())) << absent.error().Message();
  // The daemon comes back over the same data directory, where its login keyring lies, and so finds
  // the item again.
  startDaemon();
  Result<keys::OpenedKek> back = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(AsString(back->vault->Unwrap(*wrapped)->view()), "a key the store keeps wrapped!!!");
}

TEST_F(KeyringTest, NoSecretServiceAtFirstStartUsesTheKeyFile) {
  // A daemon of an earlier test may still be giving up its name.
  for (int i = 0; i < 500 && SecretServiceRegistered(); ++i) ::usleep(10'000);
  ASSERT_FALSE(SecretServiceRegistered());
  Result<keys::OpenedKek> first = keys::OpenKek(platform_, dir_ / "root");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->kind, keys::kKindKeyFile);
  EXPECT_TRUE(fs::exists(dir_ / "root" / "kek.key"));
}

// The program's own assembly at a first start whose keyring has no default
// collection: the key file keeps the KEK, and moves into the keyring once
// one has a default collection, then into a chip; each move leaves nothing
// behind that opens the record of before.
TEST_F(KeyringTest, NoDefaultCollectionUsesTheKeyFileUntilTheKeyMoves) {
  startDaemonWithoutDefault();
  EXPECT_FALSE(SecretServiceHasDefault());
  // The TPM paths do not exist, so the platform finds no chip whatever the machine has.
  keys::KekPlatform program = LinuxKekPlatform(dir_ / "root", TpmOptions{"device:/nonexistent/tpmrm0", "/nonexistent/tpmrm0"});
  // An empty pause makes the waits between tries take no time.
  program.pause = [](std::chrono::milliseconds) {};
  Result<keys::OpenedKek> first = keys::OpenKek(program, dir_ / "root");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->kind, keys::kKindKeyFile);
  EXPECT_TRUE(fs::exists(dir_ / "root" / "kek.key"));
  Result<Bytes> wrapped = first->vault->Wrap(ToBytes("a key the store keeps wrapped!!!"));
  ASSERT_TRUE(wrapped);
  // The service is registered here, but without a default collection the keyring does not count as
  // ready, and the refused move leaves the record's kind as it was.
  EXPECT_FALSE(keys::KeyringNow(program));
  Status refused = keys::ToKeyring(program, dir_ / "root");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrKeyringWaitKey())) << refused.error().Message();
  EXPECT_EQ(kekFile()[4], keys::kKindKeyFile);

  // A login keyring is made: the keyring can take the key now.
  stopDaemon();
  startDaemon();
  EXPECT_TRUE(keys::KeyringNow(program));
  // Kept from before the move, to show below that the old record no longer opens once kek.key is
  // gone.
  const Bytes in_file = kekFile();
  ASSERT_TRUE(keys::ToKeyring(program, dir_ / "root"));
  EXPECT_EQ(kekFile()[4], keys::kKindKeyring);
  EXPECT_FALSE(fs::exists(dir_ / "root" / "kek.key"));
  Result<keys::OpenedKek> moved = keys::OpenKek(LinuxKekPlatform(dir_ / "root"), dir_ / "root");
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(AsString(moved->vault->Unwrap(*wrapped)->view()), "a key the store keeps wrapped!!!");
  EXPECT_TRUE(keys::FileProtector(dir_ / "root").Unprotect(ByteView(in_file).subspan(5)).error().Is(ErrKekGone()));

  // Into a chip: the keyring item goes.
  const Bytes in_keyring = kekFile();
  program.chip = std::make_shared<keys::testing::FakeChipHost>();
  ASSERT_TRUE(keys::ToChip(program, dir_ / "root"));
  EXPECT_EQ(kekFile()[4], keys::kKindChip);
  // The record of before the move, without its five leading bytes, goes to a new protector; the
  // error shows that the item itself was deleted and not just the record replaced.
  Result<Secret> old = KeyringProtector(keys::Tag(dir_ / "root")).Unprotect(ByteView(in_keyring).subspan(5));
  ASSERT_FALSE(old);
  EXPECT_TRUE(old.error().Is(ErrKekGone())) << old.error().Message();
  Result<keys::OpenedKek> in_chip = keys::OpenKek(program, dir_ / "root");
  ASSERT_TRUE(in_chip) << in_chip.error().Message();
  EXPECT_EQ(AsString(in_chip->vault->Unwrap(*wrapped)->view()), "a key the store keeps wrapped!!!");
}

// The program's own assembly: no TPM device here, so with the keyring
// daemon running the KEK goes to the keyring, and no secret is left behind.
TEST_F(KeyringTest, ProgramPlatformWithoutTpmUsesTheKeyring) {
  startDaemon();
  keys::KekPlatform program = LinuxKekPlatform(dir_ / "root", TpmOptions{"device:/nonexistent/tpmrm0", "/nonexistent/tpmrm0"});
  program.pause = [](std::chrono::milliseconds) {};
  // Counted before the KEK is opened. The inner scope destroys the result and the vault with it,
  // after which the count must be back at this value.
  long live = LiveSecrets();
  {
    Result<keys::OpenedKek> first = keys::OpenKek(program, dir_ / "root");
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(first->kind, keys::kKindKeyring);
    EXPECT_FALSE(keys::ChipNow(program));
    EXPECT_TRUE(keys::ToChip(program, dir_ / "root").error().Is(keys::ErrNoChip()));
  }
  EXPECT_EQ(LiveSecrets(), live);
}

}  // namespace
}  // namespace zelvo::desktop
