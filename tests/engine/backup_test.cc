// Writing backups: which records go in and in what form, the gates before
// anything is written, and a stream that fails half way.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/account/account.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "engine/backup_world.h"
#include "engine/errors.h"
#include "store/backup.h"

namespace zelvo::engine::testing {
namespace {

using BackupTest = BackupWorld;

// Gives a pointer into recs, to the first record of that name, or null when there is none. It
// holds only as long as recs lives unchanged, so no caller may pass a temporary list and keep the
// result.
const Bytes* Find(const Records& recs, std::string_view name) {
  for (const auto& [n, data] : recs) {
    if (n == name) return &data;
  }
  return nullptr;
}

template <class T>
T DecodeRec(const Records& recs, std::string_view name) {
  // An EXPECT only marks the test as failed and runs on, so a missing or undecodable record has to
  // end in a default T here. Without the early return the decode below would go through a null
  // pointer. T must therefore be default-constructible.
  const Bytes* data = Find(recs, name);
  EXPECT_NE(data, nullptr) << name;
  if (!data) return T{};
  // The record's bytes are viewed as text in place, with an explicit length, since Bytes carries
  // no closing zero.
  Result<T> v = json::Decode<T>(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  EXPECT_TRUE(v.has_value()) << name;
  return v ? std::move(*v) : T{};
}

TEST_F(BackupTest, AnEmptyAccountHoldsExactlyFourRecords) {
  // A separate engine on its own memory disk: the world's e_ already has Bob as a contact and
  // could not show the empty case.
  auto empty = Engine::OpenOn(store::NewMemDisk(), vault_, relay_.Base(), clock_, Options());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE((*empty)->Blank());
  store::BytesSink sink;
  ASSERT_TRUE((*empty)->Backup(sink, kCode, store::kBackupCode, ""));
  Result<Records> recs = ReadBackup(sink.bytes());
  ASSERT_TRUE(recs.has_value()) << recs.error().Message();
  // Comparing vectors checks the order as well as the names, and the positions 1 and 2 used below
  // rest on that order.
  EXPECT_EQ(Names(*recs), (std::vector<std::string>{"account", "creqs", "gseen", "prefs"}));
  EXPECT_TRUE(recordOK("creqs", recs->at(1).second));
  EXPECT_TRUE(recordOK("gseen", recs->at(2).second));
}

TEST_F(BackupTest, RecordsComeSortedWithMediaLastAndPeersViewOnceLinesLeftOut) {
  const std::string carol = "00000000000000c0";
  KeylessContact(carol);
  FromBob("text-in");
  // The second argument of Photo is "mine", the third "once". Only the pair false, true (a
  // view-once photo from the peer) is dropped: once-in goes, while once-out, sent by Alice, and
  // the ordinary pic-in stay.
  Line(kBob, Photo("once-in", false, true));
  Line(kBob, Photo("once-out", true, true));
  Line(kBob, Photo("pic-in", false, false));
  Line(carol, Photo("carol-once", false, true));
  const Bytes jpeg(3000, 0x5a);
  // Media is stored for the lines to be dropped as well, so that its absence from the file can
  // only come from the backup's own choice.
  for (const char* id : {"once-in", "once-out", "pic-in"}) ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, id, jpeg));
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, carol, "carol-once", jpeg));
  // A record of the older media name of a dropped line stays out too.
  ASSERT_TRUE(EngineInternals::PutRaw(*e_, "media-once-in", jpeg));
  ASSERT_TRUE(EngineInternals::SaveChat(*e_, kBob));
  // Records that never travel in a backup.
  ASSERT_TRUE(EngineInternals::PutRaw(*e_, "calllog", AsBytes(std::string("[]"))));
  ASSERT_TRUE(EngineInternals::SaveOutbox(*e_));

  Result<Bytes> file = TakeBackup();
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  Result<Records> recs = ReadBackup(*file);
  ASSERT_TRUE(recs.has_value()) << recs.error().Message();

  std::vector<std::string> media = {EngineInternals::MediaKey(kBob, "once-out"),
                                    EngineInternals::MediaKey(kBob, "pic-in")};
  // The list is sorted by the finished keys, not by message ID, because the file orders media
  // records by key.
  std::sort(media.begin(), media.end());
  std::vector<std::string> want = {"account", "chat-" + std::string(kBob), "chat-" + carol, "creqs", "gseen",
                                   "prefs"};
  // Media is appended after the sorted names and not sorted in with them: in the file it follows
  // "prefs" whatever its keys look like. The fixed part also relies on kBob sorting before Carol's
  // ID.
  want.insert(want.end(), media.begin(), media.end());
  EXPECT_EQ(Names(*recs), want);
  EXPECT_EQ(*Find(*recs, media[0]), jpeg);

  core::Chat bob = DecodeRec<core::Chat>(*recs, "chat-" + std::string(kBob));
  std::vector<std::string> ids;
  for (const core::Msg& m : bob.Msgs) ids.push_back(m.ID);
  // The lines that stay keep their order; only once-in has gone from between text-in and once-out.
  EXPECT_EQ(ids, (std::vector<std::string>{"text-in", "once-out", "pic-in"}));
  // Carol's chat loses its one line but keeps its record. A missing record would also decode to an
  // empty chat, yet DecodeRec reports that as a failure.
  EXPECT_TRUE(DecodeRec<core::Chat>(*recs, "chat-" + carol).Msgs.empty());

  // The account goes without its sessions.
  const Bytes* acc = Find(*recs, "account");
  ASSERT_NE(acc, nullptr);
  Result<core::Account> a = core::UnmarshalAccount(*acc);
  ASSERT_TRUE(a.has_value());
  ASSERT_NE(a->ContactByID(kBob), nullptr);
  EXPECT_FALSE(a->ContactByID(kBob)->R.has_value());
}

TEST_F(BackupTest, ThePinGatesTheBackup) {
  ASSERT_TRUE(e_->SetPIN("", kPin));
  // A wrong PIN and an empty one give the same error. TakeBackup also checks that a refused backup
  // has put no byte into the sink.
  ExpectErr(TakeBackup(kOther), ErrLockPin());
  ExpectErr(TakeBackup(""), ErrLockPin());
  Result<Bytes> file = TakeBackup(kPin);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  Result<Records> recs = ReadBackup(*file);
  ASSERT_TRUE(recs.has_value());
  Prefs p = DecodeRec<Prefs>(*recs, "prefs");
  ASSERT_TRUE(p.Lock.has_value());
  // The lock goes along with the prefs, so the hash and salt in the file must equal those the
  // running engine holds.
  std::optional<LockCfg> live = e_->LockCopy();
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(p.Lock->Hash, live->Hash);
  EXPECT_EQ(p.Lock->Salt, live->Salt);
  EXPECT_EQ(p.Lock->T, live->T);
}

TEST_F(BackupTest, TheLocksPauseStateStaysOnThisDevice) {
  // A lock record as the engine may hold it mid-pause (no PIN hash, so no
  // check runs first and clears it).
  ASSERT_TRUE(EngineInternals::EditPrefs(*e_, [](Prefs& p) {
    // Each field gets a value other than its default, so that one wrongly kept or wrongly dropped
    // shows up in the comparison at the end.
    LockCfg l;
    l.On = true;
    l.After = 60;
    l.Fails = 6;
    l.Until = 123'456;
    l.Wait = 30'000;
    l.Boot = "boot-7";
    l.Mono = 99;
    l.DHash = Bytes(32, 1);
    p.Lock = l;
  }));
  Result<Bytes> file = TakeBackup();
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  Result<Records> recs = ReadBackup(*file);
  ASSERT_TRUE(recs.has_value());
  Prefs p = DecodeRec<Prefs>(*recs, "prefs");
  ASSERT_TRUE(p.Lock.has_value());
  // Of the eight fields set above, On, After and DHash survive. Fails, Until, Wait, Boot and Mono
  // are left at their defaults here, and comparing the whole struct proves they were reset.
  LockCfg want;
  want.On = true;
  want.After = 60;
  want.DHash = Bytes(32, 1);
  EXPECT_EQ(*p.Lock, want);
}

TEST_F(BackupTest, TheSecretMustFitItsKind) {
  // Kind 1 takes exactly thirty digits, with dashes, blanks or nothing between the groups; 29, 31
  // or a letter fail. Kind 2 needs twelve characters, not bytes: the 11-character Cyrillic case
  // already fills 21 bytes in UTF-8 and is still refused. An unknown kind fails even with a text
  // that kind 1 accepts.
  struct Case {
    std::string text;
    uint8_t kind;
    bool ok;
  } cases[] = {
      {"12345-67890-12345-67890-12345-67890", 1, true},
      {"123456789012345678901234567890", 1, true},
      {"12345 67890 12345 67890 12345 6789", 1, false},
      {"12345 67890 12345 67890 12345 678901", 1, false},
      {"12345 67890 12345 67890 12345 6789a", 1, false},
      {"пароль-ёжик", 2, false},    // 11 characters
      {"пароль-ёжики", 2, true},    // 12 characters
      {" twelve chars", 2, true},   // used as typed, blank included
      {"123456789012345678901234567890", 3, false},
  };
  for (const Case& c : cases) {
    store::BytesSink sink;
    Status s = e_->Backup(sink, c.text, c.kind, "");
    if (!c.ok) {
      ExpectErr(s, core::ErrBackupSecret());
      // The secret is checked before the header is written, so a refusal leaves the sink empty and
      // there is nothing to read back.
      EXPECT_TRUE(sink.bytes().empty()) << c.text;
      continue;
    }
    ASSERT_TRUE(s) << c.text << ": " << s.error().Message();
    EXPECT_TRUE(ReadBackup(sink.bytes(), c.text).has_value()) << c.text;
    if (c.kind == 2) {
      // Dropping the first byte must lock the file. For " twelve chars" the rest still has twelve
      // characters, so it is long enough as a secret and fails only because the leading blank
      // counts.
      EXPECT_FALSE(ReadBackup(sink.bytes(), c.text.substr(1)).has_value()) << c.text;
    }
  }
}

TEST_F(BackupTest, ALinkedDeviceIsRefusedAfterItsPinCheck) {
  ASSERT_TRUE(e_->SetPIN("", kPin));
  // An account with an Owner counts as a linked device. The wrong PIN then still gives the PIN
  // error and the right one ErrNotPrimary, which shows the order of the two gates.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.Owner = core::IDBundle(a); });
  ExpectErr(TakeBackup(kOther), ErrLockPin());
  ExpectErr(TakeBackup(kPin), core::ErrNotPrimary());
}

TEST_F(BackupTest, TwoBackupsShareOnlyTheirCostButCarryTheSameRecords) {
  FromBob("text-in");
  ASSERT_TRUE(EngineInternals::SaveChat(*e_, kBob));
  Result<Bytes> a = TakeBackup();
  Result<Bytes> b = TakeBackup();
  ASSERT_TRUE(a && b);
  ASSERT_GE(a->size(), store::kBackupHeaderSize);
  // The first 15 bytes of the header are the same in both files; the 16 bytes after them, up to
  // offset 31, are the salt and must be new for each backup.
  EXPECT_TRUE(std::equal(a->begin(), a->begin() + 15, b->begin()));
  EXPECT_FALSE(std::equal(a->begin() + 15, a->begin() + 31, b->begin() + 15));  // salt
  // The body differs from its first 32 bytes on, though the records in it are equal, as the last
  // comparison shows.
  EXPECT_FALSE(std::equal(a->begin() + store::kBackupHeaderSize, a->begin() + store::kBackupHeaderSize + 32,
                          b->begin() + store::kBackupHeaderSize));
  Result<Records> ra = ReadBackup(*a);
  Result<Records> rb = ReadBackup(*b);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(*ra, *rb);
}

// Takes `limit` bytes, then fails every write.
class ShortSink : public store::ByteSink {
 public:
  explicit ShortSink(size_t limit) : limit_(limit) {}
  Status Write(ByteView data) override {
    // The check comes before the insert, so a write that would pass the limit is refused whole.
    // With a limit of 10 and 8 bytes held, 2 more fit exactly, while 3 add nothing.
    if (got_.size() + data.size() > limit_) return Fail(Error::New("disk full"));
    got_.insert(got_.end(), data.begin(), data.end());
    return {};
  }
  Bytes got_;

 private:
  size_t limit_;
};

TEST_F(BackupTest, AFailingSinkEndsTheBackupWithoutAReadableFile) {
  // Over one chunk of media, so that the sink fails after the first chunk.
  Bytes big(store::kStreamChunk + 4096);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, "big", big));
  // Room for the header and one full sealed chunk, to the byte, so the failure falls on a chunk
  // boundary.
  ShortSink sink(store::kBackupHeaderSize + store::kStreamSealedChunk);
  // Backup is called directly because TakeBackup expects an empty sink after an error, and here
  // bytes are already out.
  Status s = e_->Backup(sink, kCode, store::kBackupCode, "");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "disk full");
  EXPECT_EQ(sink.got_.size(), store::kBackupHeaderSize + store::kStreamSealedChunk);
  // What was written is whole in itself, so no damaged chunk gives the cut away; the reader has to
  // notice that the stream's end is missing.
  Result<Records> recs = ReadBackup(sink.got_);
  ExpectErr(recs, core::ErrStream());
}

// Each media record is read and opened while the one before it is written.
// A read that fails, whichever record it hits (the first, read before the
// loop; one in the middle; the last, with nothing read after it), still
// ends the backup with its error, and what was written does not read as a
// backup. Healed, the same account backs up whole.
TEST_F(BackupTest, AFailingMediaReadEndsTheBackupWherever) {
  std::vector<std::string> media;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "pic-" + std::to_string(i);
    // Sizes 70,000 to 70,003 and a different fill byte for each record, so that swapped or
    // mixed-up media would be seen in the last loop.
    ASSERT_TRUE(EngineInternals::PutMedia(*e_, kBob, id, Bytes(70'000 + i, static_cast<uint8_t>(i))));
    media.push_back(EngineInternals::MediaKey(kBob, id));
  }
  // Sorted as the backup orders media, which makes front, [1] and back the first, second and last
  // records it reads.
  std::sort(media.begin(), media.end());
  for (const std::string& bad : {media.front(), media[1], media.back()}) {
    SCOPED_TRACE(bad);
    disk_->Inject({.op = store::testkit::DiskOp::kRead, .names = {bad}});
    store::BytesSink sink;
    Status s = e_->Backup(sink, kCode, store::kBackupCode, "");
    // The disk is healed before the assertions, so that the next round starts with its own fault
    // alone.
    disk_->Heal();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), store::testkit::FaultDisk::kMessage);
    ExpectErr(ReadBackup(sink.bytes()), core::ErrStream());
  }
  Result<Bytes> file = TakeBackup();
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  Result<Records> recs = ReadBackup(*file);
  ASSERT_TRUE(recs.has_value()) << recs.error().Message();
  for (int i = 0; i < 4; ++i) {
    const Bytes* data = Find(*recs, EngineInternals::MediaKey(kBob, "pic-" + std::to_string(i)));
    ASSERT_NE(data, nullptr) << i;
    EXPECT_EQ(*data, Bytes(70'000 + i, static_cast<uint8_t>(i)));
  }
}

TEST_F(BackupTest, TheRealCostIsWrittenAndReadBack) {
  // Default EngineOptions instead of Options(), which would put in the small test cost.
  auto plain = Engine::OpenOn(store::NewMemDisk(), vault_, relay_.Base(), clock_, EngineOptions{});
  ASSERT_TRUE(plain.has_value());
  store::BytesSink sink;
  ASSERT_TRUE((*plain)->Backup(sink, kCode, store::kBackupCode, ""));
  Result<store::BackupHeader> h = store::ParseBackupHeader(ByteView(sink.bytes()).first(store::kBackupHeaderSize));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Cost, (store::BackupCost{3, 65'536, 4}));
  // ReadBackup is not told the cost: it takes it from the header, so the same reader opens files
  // of either cost.
  Result<Records> recs = ReadBackup(sink.bytes());
  ASSERT_TRUE(recs.has_value()) << recs.error().Message();
  EXPECT_EQ(Names(*recs), (std::vector<std::string>{"account", "creqs", "gseen", "prefs"}));
}

TEST_F(BackupTest, BlankOnlyWhileNothingIsThere) {
  auto fresh = Engine::OpenOn(store::NewMemDisk(), vault_, relay_.Base(), clock_, Options());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE((*fresh)->Blank());
  core::Msg line;
  line.ID = "sys-1";
  line.Sys = "строка";
  // One system line in the chat with oneself is enough to end the blank state, without any
  // contact.
  ASSERT_TRUE(EngineInternals::AddLine(**fresh, std::string(kSelfChat), line));
  EXPECT_FALSE((*fresh)->Blank());
  EXPECT_FALSE(e_->Blank());  // Bob is a contact
}

}  // namespace
}  // namespace zelvo::engine::testing
