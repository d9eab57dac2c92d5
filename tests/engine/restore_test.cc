// Restoring a backup onto an empty disk: the restored account's new start
// with its contacts and devices, and every way a restore is refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/account/account.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "engine/backup_world.h"
#include "engine/errors.h"
#include "engine/pair_world.h"
#include "store/backup.h"

namespace zelvo::engine::testing {
namespace {

// Takes a backup from Alice's engine into memory and has that same engine restore it onto a
// separate memory disk and vault. A successful restore is checked by opening a second engine or
// store on that disk, sharing the test's relay and clock; a refused one by listing the disk's
// records. Broken files come from cutting or flipping bytes of a good backup, or from reading its
// records out and packing changed ones again. The tests save account changes with SaveAcc before
// they take the backup. The last two tests need no disk and check the wording and the record
// checks directly.
constexpr char kCarol[] = "00000000000000c0";
constexpr char kDave[] = "00000000000000d0";

// alice_ is both the source of the backup and the engine that performs the restore. gtest builds a
// new fixture per test, so restored_disk_ starts empty in each of them.
class RestoreTest : public WithSmallBackups<PairWorld> {
 protected:

  // A failed backup is only recorded here, so the caller goes on with whatever bytes reached the
  // sink.
  Bytes Backup() {
    store::BytesSink sink;
    Status s = alice_->Backup(sink, kCode, store::kBackupCode, "");
    EXPECT_TRUE(s) << s.error().Message();
    return std::move(sink.bytes());
  }
  // The target is the fixture's own disk. A disk that holds a record is refused, so a test can
  // call this repeatedly only while the earlier attempts left nothing there.
  Status Restore(ByteView file, std::string_view secret = kCode, std::string_view pin = "") {
    store::ViewSource src(file);
    return alice_->RestoreTo(src, secret, pin, restored_disk_, restored_vault_);
  }
  std::vector<std::string> RestoredNames() {
    Result<std::vector<std::string>> names = restored_disk_->List("");
    EXPECT_TRUE(names.has_value());
    return names.value_or(std::vector<std::string>{});
  }
  std::unique_ptr<Engine> OpenRestored() {
    // The restored engine gets the test's manual clock, which lets the tests compare its
    // timestamps exactly. The error text is evaluated only when the check fails, so a good result
    // is never asked for its error.
    auto e = Engine::OpenOn(restored_disk_, restored_vault_, relay_.Base(), clock_, Options());
    EXPECT_TRUE(e.has_value()) << e.error().Message();
    return e ? std::move(*e) : nullptr;
  }
  // The record keys of a chat's system lines, in order.
  static std::vector<std::string> SysKeys(Engine& e, const std::string& chat) {
    std::vector<std::string> keys;
    for (const core::Msg& m : EngineInternals::Messages(e, chat)) {
      // Lines with an empty key are left out, so ordinary texts do not disturb the comparison with
      // the expected key list.
      if (!m.SysK->k.empty()) keys.push_back(m.SysK->k);
    }
    return keys;
  }
  // One more contact of Alice's, a real account.
  void AddContact(core::Account& other, const std::string& id, const std::string& name, int64_t level,
                  bool group_only) {
    // Only Alice's entry for the other account is changed; the entry on the other side stays as
    // Connect made it.
    EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) {
      auto [c, back] = core::testing::Connect(a, other, id, "00000000000000a1");
      c->Name = name;
      c->PeerLv = level;
      c->Group = group_only;
    });
    // ASSERT_TRUE leaves this helper, not the test that called it; the failure is still recorded.
    ASSERT_TRUE(EngineInternals::SaveAcc(*alice_));
  }

  // Disk and vault belong together: whatever opens the restored disk must be given the vault the
  // restore was run with.
  std::shared_ptr<store::MemDisk> restored_disk_ = store::NewMemDisk();
  store::testkit::MemVault restored_vault_;
};

TEST_F(RestoreTest, TheRestoredAccountStartsOverWithEveryContactAndDevice) {
  core::Account carol = core::NewAccount(), dave = core::NewAccount(), desk = core::NewAccount();
  // Carol has no name and a level below 7, so she should get the nameless old-peer line and no
  // device list. Dave, at level 7 and known only through a group, should get the device list but
  // no line in his chat.
  AddContact(carol, kCarol, "", 4, false);
  AddContact(dave, kDave, "Дэйв", 7, true);
  Secret old_box, desk_box;
  std::string group;
  EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) {
    a.ContactByID(kBobAtAlice)->PeerLv = core::kProtocolLevel;
    a.ContactByID(kBobAtAlice)->Name = "Боб";
    // Copied now because the backup's source and the restored account are compared by secret later
    // on.
    old_box = a.BoxSecret;
    const UnixMillis now = clock_.Now();
    core::EnsureDevices(a, now);
    // The owner bundle makes this account a device of Alice's with the ID 7. Her own device has
    // the ID 0, which is the one expected to remain in the list.
    desk.DevID = core::DevID{7};
    desk.Owner = core::IDBundle(a);
    // Inside the lambda an ASSERT ends only the lambda; the steps after it are skipped, yet the
    // test body goes on.
    ASSERT_TRUE(core::LinkDevice(a, core::ThisDevice(desk, "Компьютер", core::kKindDesktop, now), desk.BoxSecret, now));
    desk_box = desk.BoxSecret;
    auto g = core::CreateGroup(a, "Друзья", std::vector<std::shared_ptr<core::Contact>>{a.ContactByID(kBobAtAlice)},
                               now);
    ASSERT_TRUE(g.has_value());
    group = (*g)->ID;
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*alice_));
  ASSERT_TRUE(EngineInternals::PutMedia(*alice_, kBobAtAlice, "pic", Bytes(5000, 3)));
  // Bob wrote to Alice's old mailbox; the line never left his outbox.
  ASSERT_TRUE(bob_->SendText(kAliceAtBob, "ты тут?"));
  ASSERT_EQ(EngineInternals::OutboxRows(*bob_), 1u);

  Bytes file = Backup();
  // Five minutes pass between backup and restore, so a timestamp taken from the backup cannot be
  // mistaken for one made by the restore.
  clock_.Advance(300'000);
  const int64_t at = clock_.Now().count();
  ASSERT_TRUE(Restore(file));

  auto e = OpenRestored();
  ASSERT_TRUE(e);
  // One reset row per contact, in the account's order, then the renewed
  // device list to each contact at level 7 or more (Bob and Dave).
  std::vector<Outgoing> rows = EngineInternals::Outbox(*e);
  std::vector<std::string> to;
  for (const Outgoing& r : rows) {
    to.push_back(r.Contact);
    EXPECT_EQ(r.At, at);
    EXPECT_FALSE(r.Env.empty());
    EXPECT_TRUE(r.Msg.empty());
  }
  // The first three entries are the resets. In the second run Carol's level 4 drops her out, which
  // leaves Bob and Dave.
  EXPECT_EQ(to, (std::vector<std::string>{kBobAtAlice, kCarol, kDave, kBobAtAlice, kDave}));
  EXPECT_EQ(SysKeys(*e, kBobAtAlice), (std::vector<std::string>{"sys.restore.done"}));
  EXPECT_EQ(SysKeys(*e, kCarol), (std::vector<std::string>{"sys.restore.done", "sys.restore.oldPeer.anon"}));
  // A group-only contact is sent a reset, as the rows above show, but gets no system line in a
  // chat of its own.
  EXPECT_TRUE(SysKeys(*e, kDave).empty());
  EXPECT_EQ(SysKeys(*e, std::string(kSelfChat)), (std::vector<std::string>{"sys.restore.unlinked"}));
  EXPECT_TRUE(EngineInternals::Media(*e, kBobAtAlice, "pic").has_value());

  // A fresh mailbox; the old one and the desktop's queued for closing; the
  // desktop no longer listed.
  EngineInternals::With(*e, [&](core::Account& a, State& s, Prefs&) {
    EXPECT_FALSE(std::equal(a.BoxSecret.begin(), a.BoxSecret.end(), old_box.begin(), old_box.end()));
    EXPECT_NE(GroupByID(a, group), nullptr);
    ASSERT_TRUE(a.Own && a.Own->Devs);
    ASSERT_EQ(a.Own->Devs->Devs.size(), 1u);
    EXPECT_EQ(a.Own->Devs->Devs[0].ID, core::DevID{0});
    std::vector<Bytes> closing;
    for (const ClosingBox& b : s.Closing) {
      closing.emplace_back(b.Sec.begin(), b.Sec.end());
      EXPECT_EQ(b.At, at);
    }
    // The order matters to this comparison: the account's own old mailbox comes first, then the
    // linked device's.
    EXPECT_EQ(closing, (std::vector<Bytes>{Bytes(old_box.begin(), old_box.end()), Bytes(desk_box.begin(), desk_box.end())}));
    // The read cursor belongs to a mailbox, so the fresh one starts at 0, and its weekly rotation
    // is counted from the restore.
    EXPECT_EQ(s.After, 0);
    EXPECT_EQ(s.Rotated, at);
    EXPECT_EQ(s.Base, relay_.Base());
  });

  // Bob takes the reset: his line that never arrived is counted.
  EngineInternals::Receive(*bob_, rows[0].Env);
  std::vector<std::string> bob_lines = SysKeys(*bob_, kAliceAtBob);
  EXPECT_EQ(bob_lines, (std::vector<std::string>{"sys.restore.peer", "sys.restore.notSent"}));
  // The undelivered line's row went; what Bob queues in answer settles no line.
  for (const Outgoing& r : EngineInternals::Outbox(*bob_)) EXPECT_TRUE(r.Msg.empty()) << r.ID;
}

// The same start through the relay: the restored engine closes the old
// mailbox and the desktop's, Bob learns of the restore with his line that
// never arrived counted, and the two write again.
TEST_F(RestoreTest, OverTheRelayTheContactHearsOfItAndOldMailboxesClose) {
  store::testing::Box desk_box;
  Bytes old_box;
  // Carries a linking error out of the lambda, so that the ASSERT after it can end the whole test
  // with its message.
  Status linked;
  EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) {
    const UnixMillis now = clock_.Now();
    core::Account desk = core::NewAccount();
    desk.DevID = core::DevID{7};
    desk.Owner = core::IDBundle(a);
    desk_box = {Bytes(desk.BoxSecret.begin(), desk.BoxSecret.end()), desk.MyBox()};
    Result<core::DeviceList> list =
        core::LinkDevice(a, core::ThisDevice(desk, "Компьютер", core::kKindDesktop, now), desk.BoxSecret, now);
    if (!list) linked = Fail(list.error());
    // This is the mailbox's address, which the relay is asked about, and not its secret as in the
    // test before.
    old_box = a.MyBox();
  });
  ASSERT_TRUE(linked) << linked.error().Message();
  ASSERT_TRUE(EngineInternals::SaveAcc(*alice_));
  // The desktop's mailbox and Alice's own must exist on the relay first; otherwise the later check
  // that they are gone would hold from the start.
  relay_.OpenBox(desk_box);
  ASSERT_TRUE(EngineInternals::EnsureBox(*alice_));
  ASSERT_TRUE(EngineInternals::EnsureBox(*bob_));
  // Bob wrote while Alice's phone was lost: the line never left his outbox.
  ASSERT_TRUE(bob_->SendText(kAliceAtBob, "ты тут?"));

  clock_.Advance(300'000);
  ASSERT_TRUE(Restore(Backup()));
  // The old engine has to outlive the restore, which runs on it. It is closed before the restored
  // one starts, so that just one engine acts for Alice.
  alice_->Close();
  alice_.reset();
  auto restored = OpenRestored();
  ASSERT_TRUE(restored);
  {
    Running a(*restored);
    // Waits for the outbox to empty as well as for both mailboxes to close: Bob is started only
    // after this engine stops, so his reset must already lie on the relay.
    ASSERT_TRUE(WaitUntil([&] {
      return !relay_.server().mailboxes().Exists(old_box) && !relay_.server().mailboxes().Exists(desk_box.addr) &&
             EngineInternals::OutboxRows(*restored) == 0;
    }));
  }
  {
    Running b(*bob_);
    ASSERT_TRUE(WaitUntil([&] {
      return SysKeys(*bob_, kAliceAtBob) == std::vector<std::string>{"sys.restore.peer", "sys.restore.notSent"};
    }));
    ASSERT_TRUE(bob_->SendText(kAliceAtBob, "вижу"));
    Running a(*restored);
    ASSERT_TRUE(WaitUntil([&] {
      for (const core::Msg& m : EngineInternals::Messages(*restored, kBobAtAlice)) {
        if (m.Text == "вижу") return true;
      }
      return false;
    }));
  }
  // The line Bob wrote before the reset was counted as not sent; it must not turn up along with
  // the new one.
  for (const core::Msg& m : EngineInternals::Messages(*restored, kBobAtAlice)) EXPECT_NE(m.Text, "ты тут?");
}

TEST_F(RestoreTest, AnAccountThatNeverLinkedGetsNoUnlinkedLine) {
  // Gives the account a device list without linking a device, so a list by itself must not bring
  // the unlinked line.
  EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) { core::EnsureDevices(a, clock_.Now()); });
  ASSERT_TRUE(EngineInternals::SaveAcc(*alice_));
  ASSERT_TRUE(Restore(Backup()));
  auto e = OpenRestored();
  ASSERT_TRUE(e);
  EXPECT_TRUE(SysKeys(*e, std::string(kSelfChat)).empty());
}

TEST_F(RestoreTest, RefusalsLeaveNothingBehind) {
  // Larger than one stream chunk, so the backup runs on past its first sealed chunk and can be cut
  // behind it.
  Bytes big(store::kStreamChunk + 4096, 9);
  ASSERT_TRUE(EngineInternals::PutMedia(*alice_, kBobAtAlice, "big", big));
  Bytes file = Backup();
  ASSERT_GT(file.size(), store::kBackupHeaderSize + store::kStreamSealedChunk);
  // Cut exactly at a chunk border, so the first chunk still opens. That proves the code right and
  // the file is reported as bad, whereas damage inside the first chunk looks the same as a wrong
  // code.
  Bytes cut(file.begin(), file.begin() + store::kBackupHeaderSize + store::kStreamSealedChunk);
  Bytes damaged = file;
  damaged[store::kBackupHeaderSize + 100] ^= 1;
  Bytes short_head(file.begin(), file.begin() + 20);
  Bytes header_changed = file;
  header_changed[20] ^= 1;  // the salt: the key differs

  Result<Records> recs = ReadBackup(file);
  ASSERT_TRUE(recs.has_value());
  Records bad_prefs = *recs, no_account;
  for (auto& [name, data] : bad_prefs) {
    if (name == "prefs") data = Bytes{'{', 'x'};
  }
  for (const auto& r : *recs) {
    if (r.first != "account") no_account.push_back(r);
  }
  // Valid JSON of the wrong shape: a chat holding a number where a message belongs.
  Records bad_chat = {recs->front(), {"chat-0000000000000001", Bytes{'[', '1', ']'}}};

  struct Case {
    const char* what;
    Bytes file;
    std::string secret;
    const Error& want;
  } cases[] = {
      {"wrong code", file, "11111 11111 11111 11111 11111 11111", core::ErrBackupCode()},
      {"cut after the first chunk", cut, kCode, core::ErrBackupBad()},
      {"damaged first chunk", damaged, kCode, core::ErrBackupCode()},
      {"changed header", header_changed, kCode, core::ErrBackupCode()},
      {"short header", short_head, kCode, core::ErrBackupBad()},
      {"passphrase for a code", file, "a passphrase long enough", core::ErrBackupSecret()},
      {"prefs that do not parse", MakeBackup(bad_prefs), kCode, core::ErrBackupBad()},
      {"a chat that does not parse", MakeBackup(bad_chat), kCode, core::ErrBackupBad()},
      {"no account", MakeBackup(no_account), kCode, core::ErrBackupBad()},
  };
  // The cases share one disk. A record left by one of them would fail its own check and also turn
  // the next refusal into the busy-disk error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectErr(Restore(c.file, c.secret), c.want);
    EXPECT_TRUE(RestoredNames().empty());
  }
}

// Records are written behind the reading, a few at a time. A write that
// fails, whichever media record it hits, ends the restore with its error
// and leaves the disk empty; healed, every media record arrives whole.
TEST_F(RestoreTest, AFailingWriteLeavesNothingWhereverItHits) {
  std::vector<std::string> media;
  for (int i = 0; i < 5; ++i) {
    const std::string id = "pic-" + std::to_string(i);
    // Size and fill byte both differ by index: record 2 is 300002 bytes of the value 2. A swapped
    // or shortened record would show.
    ASSERT_TRUE(EngineInternals::PutMedia(*alice_, kBobAtAlice, id, Bytes(300'000 + i, static_cast<uint8_t>(i))));
    media.push_back(EngineInternals::MediaKey(kBobAtAlice, id));
  }
  std::sort(media.begin(), media.end());
  const Bytes file = Backup();
  // The first, the middle and the last media record by name, each tried on a new disk.
  for (const std::string& bad : {media.front(), media[2], media.back()}) {
    SCOPED_TRACE(bad);
    auto disk = std::make_shared<store::testkit::FaultDisk>(store::NewMemDisk());
    disk->Inject({.op = store::testkit::DiskOp::kWrite, .names = {bad}});
    store::ViewSource src(file);
    Status s = alice_->RestoreTo(src, kCode, "", disk, restored_vault_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), store::testkit::FaultDisk::kMessage);
    // Lists the disk beneath the fault layer, so the result shows what was really written.
    Result<std::vector<std::string>> left = disk->target().List("");
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty()) << left->size() << " records left behind";
  }
  ASSERT_TRUE(Restore(file));
  // Opens the store without an engine, so nothing but the restore has touched the records that are
  // read back.
  auto st = store::OpenStoreOn(restored_disk_, restored_vault_);
  ASSERT_TRUE(st.has_value());
  for (int i = 0; i < 5; ++i) {
    const std::string name = EngineInternals::MediaKey(kBobAtAlice, "pic-" + std::to_string(i));
    Result<std::optional<Bytes>> got = (*st)->GetRaw(name);
    ASSERT_TRUE(got.has_value() && got->has_value()) << i;
    EXPECT_EQ(**got, Bytes(300'000 + i, static_cast<uint8_t>(i)));
  }
}

TEST_F(RestoreTest, ABusyDiskKeepsItsRecord) {
  ASSERT_TRUE(restored_disk_->Write("chat-self", Bytes{1, 2, 3}));
  ExpectErr(Restore(Backup()), ErrRestoreBusy());
  // Cleaning up after a refusal must not remove a record that was there before the restore.
  EXPECT_EQ(RestoredNames(), (std::vector<std::string>{"chat-self"}));
}

TEST_F(RestoreTest, RecordsARestoreDoesNotTakeAreSkipped) {
  Result<Records> recs = ReadBackup(Backup());
  ASSERT_TRUE(recs.has_value());
  Records extra = *recs;
  extra.emplace_back("calllog", Bytes{'x'});
  // These bytes are not valid JSON. That the engine opens and knows its relay shows the restore
  // wrote its own state in place of this record.
  extra.emplace_back("state", Bytes{'n', 'o'});
  extra.emplace_back("zzz-later", Bytes{'?'});
  std::sort(extra.begin(), extra.end());
  ASSERT_TRUE(Restore(MakeBackup(extra)));
  std::vector<std::string> names = RestoredNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "calllog"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "zzz-later"), 0);
  auto e = OpenRestored();  // "state" is the restore's own
  ASSERT_TRUE(e);
  EngineInternals::With(*e, [&](core::Account&, State& s, Prefs&) { EXPECT_EQ(s.Base, relay_.Base()); });
}

TEST_F(RestoreTest, ThePinGatesTheRestore) {
  Bytes file = Backup();
  // The PIN is set after the backup was made, so it is the running engine that asks for it and not
  // the file.
  ASSERT_TRUE(alice_->SetPIN("", kPin));
  ExpectErr(Restore(file, kCode, kOther), ErrLockPin());
  EXPECT_TRUE(RestoredNames().empty());
  EXPECT_TRUE(Restore(file, kCode, kPin));
}

TEST(RestoreNames, OldPeerLineNamesTheContactWhenItCan) {
  EXPECT_EQ(restoredOldPeer("Аня"), i18n::T("sys.restore.oldPeer", "who", "Аня"));
  EXPECT_EQ(restoredOldPeer(""), i18n::T("sys.restore.oldPeer.anon"));
}

TEST(RestoreNames, RecordChecks) {
  struct Case {
    std::string name, data;
    bool ok;
  } cases[] = {
      {"creqs", "[]", true},       {"creqs", "{}", false},          {"creqs", "[1]", false},
      {"gseen", "{}", true},       {"gseen", "{\"g\":{\"m\":{}}}", true}, {"gseen", "{\"g\":[1]}", false},
      {"prefs", "{}", true},       {"prefs", "{\"relay\":1}", false}, {"account", "{}", false},
      {"media-x", "anything", true}, {"other", "}", true},
  };
  // The known JSON records must parse into their expected shape, so "creqs" takes [] but not {}.
  // Media and unknown names pass whatever they hold, even a lone brace.
  for (const Case& c : cases) EXPECT_EQ(recordOK(c.name, AsBytes(c.data)), c.ok) << c.name << " " << c.data;
}

}  // namespace
}  // namespace zelvo::engine::testing
