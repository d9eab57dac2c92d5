/*
 * Drives the sealed record store through its calls and compares what it returns with the bytes
 * that lie on the disk. In the fixture the store writes to a FaultDisk, which can fail chosen
 * operations, and that passes the rest on to a MemDisk, where tests read, plant and watch raw
 * records behind the store's back. Stores opened on the same disk need the same vault, since the
 * record key lies there wrapped by it. Much of the rest concerns the failure counter and the
 * frozen and closed states, which turn changes away while reads go on.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "store/errors.h"
#include "store/mem_disk.h"
#include "store/support/fault_disk.h"
#include "store/support/vaults.h"

namespace zelvo::store {
namespace {

using testkit::DiskFault;
using testkit::DiskOp;
using testkit::FailingVault;
using testkit::FaultDisk;
using testkit::FaultKind;
using testkit::MemVault;

// A small value for the JSON calls. The fields are of different kinds, so a record can be right in
// one field and wrong in the next, and the defaulted comparison covers all three.
struct Prefs {
  std::string lang;
  int64_t font = 0;
  std::map<std::string, bool> muted;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("lang", &Prefs::lang), json::F("font", &Prefs::font),
                      json::F("muted", &Prefs::muted, json::kOmitEmpty)};
  }
  bool operator==(const Prefs&) const = default;
};

// Folds the three results of Get into one string, so a failed comparison prints the error's own
// message. The error is tested first because a failed Result has no value to read.
std::string Outcome(const Result<bool>& got) {
  if (!got) return "error: " + got.error().Message();
  return *got ? "found" : "missing";
}

class StoreTest : public testing::Test {
 protected:
  // The disk is still empty here, so this first open makes the key and later calls of Open find
  // it.
  void SetUp() override { store_ = Open(); }

  // EXPECT does not stop the test, so a failed open is recorded and null is returned; callers that
  // go on to use the store check it first.
  std::shared_ptr<Store> Open() {
    Result<std::shared_ptr<Store>> s = OpenStoreOn(disk_, vault_);
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : nullptr;
  }

  std::string ValueOf(std::string_view name) {
    Result<std::optional<Bytes>> got = store_->GetRaw(name);
    EXPECT_TRUE(got) << got.error().Message();
    if (!got || !got->has_value()) return "<none>";
    return AsString(**got);
  }

  // Reads the memory disk directly, past the store and the fault disk, so injected faults do not
  // touch it. A missing record gives the same empty Bytes as a record of no bytes.
  Bytes OnDisk(std::string_view name) { return mem_->Read(name).value().value_or(Bytes{}); }

  // The order of these members matters: disk_ is built from mem_, and store_ comes last so that it
  // is destroyed first, while the vault it was opened with still exists.
  std::shared_ptr<MemDisk> mem_ = NewMemDisk();
  std::shared_ptr<FaultDisk> disk_ = std::make_shared<FaultDisk>(mem_);
  MemVault vault_;
  std::shared_ptr<Store> store_;
};

TEST_F(StoreTest, FreshDiskGetsAWrappedKeyAndReopensWithTheSameVault) {
  // The key was wrapped and written before the store came back.
  ASSERT_TRUE(mem_->Read(kWrappedKeyName).value().has_value());
  ASSERT_TRUE(store_->PutRaw("account", AsBytes("me")));
  ASSERT_TRUE(store_->Put("prefs", Prefs{"ru", 14, {{"chat-1", true}}}));

  // Nothing is handed over in memory: the second store has to get the key from its wrapped form
  // and the values from their sealed records.
  std::shared_ptr<Store> again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(AsString(again->GetRaw("account").value().value()), "me");
  Prefs prefs;
  EXPECT_EQ(Outcome(again->Get("prefs", prefs)), "found");
  EXPECT_EQ(prefs, (Prefs{"ru", 14, {{"chat-1", true}}}));

  // The wrapped key was read, not replaced.
  MemVault stranger;
  // Had the store made itself a new key when the old one would not unwrap, this open would succeed
  // and the records sealed under the old key would be unreadable.
  Result<std::shared_ptr<Store>> other = OpenStoreOn(disk_, stranger);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(core::ErrVault()));
}

TEST(StoreOpenTest, FailuresGiveNoStore) {
  struct Case {
    const char* name;
    bool existing_key;
    std::function<void(FailingVault&, FaultDisk&)> arrange;
    const Error* want;  // null: the injected disk error
  };
  // 31 and 33 lie one byte either side of 32, so a key that is too long is refused like one that
  // is too short. The two cases without an existing key fail while the first key is being made and
  // written.
  const Case cases[] = {
      {"unwrap fails", true, [](FailingVault& v, FaultDisk&) { v.FailUnwrap(true); }, &core::ErrVault()},
      {"unwraps to 31 bytes", true, [](FailingVault& v, FaultDisk&) { v.UnwrapToSize(31); }, &core::ErrVault()},
      {"unwraps to 33 bytes", true, [](FailingVault& v, FaultDisk&) { v.UnwrapToSize(33); }, &core::ErrVault()},
      {"wrap fails", false, [](FailingVault& v, FaultDisk&) { v.FailWrap(true); }, &core::ErrVault()},
      {"key read fails", true,
       [](FailingVault&, FaultDisk& d) { d.Inject({.op = DiskOp::kRead, .names = {"key.wrapped"}}); }, nullptr},
      {"first key write fails", false,
       [](FailingVault&, FaultDisk& d) { d.Inject({.op = DiskOp::kWrite, .names = {"key.wrapped"}}); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = NewMemDisk();
    auto disk = std::make_shared<FaultDisk>(mem);
    FailingVault vault;
    if (c.existing_key) {
      // Plants a wrapped key with everything still working, so that the fault arranged later
      // strikes only the open under test.
      ASSERT_TRUE(OpenStoreOn(disk, vault));
    }
    // Empty Bytes stand for "no key on the disk", which lets one comparison at the end serve both
    // kinds of case.
    Bytes wrapped_before = mem->Read(kWrappedKeyName).value().value_or(Bytes{});
    c.arrange(vault, *disk);

    Result<std::shared_ptr<Store>> opened = OpenStoreOn(disk, vault);
    ASSERT_FALSE(opened);
    if (c.want) {
      EXPECT_TRUE(opened.error().Is(*c.want)) << opened.error().Message();
    } else {
      EXPECT_EQ(opened.error().Message(), FaultDisk::kMessage);
    }
    // Nothing replaced the key that was there, and no key was left behind.
    EXPECT_EQ(mem->Read(kWrappedKeyName).value().value_or(Bytes{}), wrapped_before);
  }
}

TEST_F(StoreTest, RecordIsNonceThenSealedValueUnderItsName) {
  ASSERT_TRUE(store_->PutRaw("chat-a", AsBytes("hello")));
  Bytes first = OnDisk("chat-a");
  // Five bytes of text and 28 of overhead: the 12-byte nonce at the front and 16 bytes added by
  // the seal, 33 in all.
  EXPECT_EQ(first.size(), 5u + 28u);
  EXPECT_EQ(AsString(first).find("hello"), std::string::npos);

  // The same value again: a fresh nonce, a different record, both readable.
  ASSERT_TRUE(store_->PutRaw("chat-a", AsBytes("hello")));
  Bytes second = OnDisk("chat-a");
  EXPECT_NE(Bytes(first.begin(), first.begin() + 12), Bytes(second.begin(), second.begin() + 12));
  EXPECT_NE(first, second);
  EXPECT_EQ(ValueOf("chat-a"), "hello");
  // Putting the earlier record back works, because the seal depends on the key and the name and
  // not on which write came last.
  mem_->Load("chat-a", first);
  EXPECT_EQ(ValueOf("chat-a"), "hello");

  ASSERT_TRUE(store_->PutRaw("state", {}));
  // An empty value still costs the full 28 bytes. It reads back as present and empty, which is not
  // the same as a missing record.
  EXPECT_EQ(OnDisk("state").size(), 28u);
  Result<std::optional<Bytes>> empty = store_->GetRaw("state");
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

// Records of one type one after another, each much longer or shorter than
// the one before: every record is the value's JSON, sealed whole.
TEST_F(StoreTest, PutRecordsOfEverySizeOneAfterAnother) {
  // 14 to 17 step across a 16-byte boundary. Later neighbours differ wildly (3, then 300'000) or
  // barely (300'000, 299'990, 300'100), so a buffer reused without being cut or grown to fit would
  // show.
  const size_t sizes[] = {0, 1, 14, 15, 16, 17, 40, 5'000, 3, 300'000, 299'990, 300'100, 2, 70'000};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const Prefs p{std::string(n, 'x'), static_cast<int64_t>(n), {}};
    ASSERT_TRUE(store_->Put("prefs", p));
    const std::string text = json::Encode(p);
    EXPECT_EQ(OnDisk("prefs").size(), text.size() + 28);
    EXPECT_EQ(ValueOf("prefs"), text);
    // Sixteen x's in a row will not turn up in sealed bytes by chance, so finding them would mean
    // plain text on the disk. Shorter values contain no such run.
    if (n >= 16) {
      EXPECT_EQ(AsString(OnDisk("prefs")).find(std::string(16, 'x')), std::string::npos);
    }
  }
}

// A write the disk fails leaves the record before it whole, and the next
// writes, shorter or longer, are whole again.
TEST_F(StoreTest, AFailedWriteLeavesThePreviousRecordAndTheNextOnesWhole) {
  const std::string first(50'000, 'a');
  ASSERT_TRUE(store_->PutRaw("account", AsBytes(first)));
  // With nth = 1 a single write of this record fails; the writes further down go through without
  // the fault being cleared.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}, .nth = 1, .kind = FaultKind::kError});
  ASSERT_FALSE(store_->PutRaw("account", AsBytes(std::string(60'000, 'b'))));
  EXPECT_EQ(ValueOf("account"), first);
  // Five bytes after a record of 50'000 and a failed one of 60'000: anything left over from either
  // would make the record longer than 33 bytes.
  ASSERT_TRUE(store_->PutRaw("account", AsBytes("short")));
  EXPECT_EQ(ValueOf("account"), "short");
  EXPECT_EQ(OnDisk("account").size(), 5u + 28u);
  ASSERT_TRUE(store_->PutRaw("account", AsBytes(first + first)));
  EXPECT_EQ(ValueOf("account"), first + first);
}

// A disk that writes through another store while it takes a record (a
// host mirroring it) must not disturb the record it was given.
TEST_F(StoreTest, AWriteInsideTheDiskWriteLeavesTheOuterRecordWhole) {
  // The inner store shares the vault but writes to a disk of its own that has no hook, so the
  // nested write does not call the hook again.
  auto inner_disk = NewMemDisk();
  std::shared_ptr<Store> inner = OpenStoreOn(inner_disk, vault_).value();
  int nested = 0;
  mem_->OnWrite([&](std::string_view name, ByteView, bool removed) -> Status {
    if (removed || name != "account") return {};
    ++nested;
    // 80'000 bytes are more than two of the outer values and fewer than the third. If both stores
    // sealed into one shared buffer, this write would overwrite or move the outer record while the
    // disk is still taking it.
    return inner->PutRaw("mirror", AsBytes(std::string(80'000, 'm')));
  });
  for (const std::string& v : {std::string(40'000, 'a'), std::string(100, 'b'), std::string(90'000, 'c')}) {
    SCOPED_TRACE(v.size());
    ASSERT_TRUE(store_->PutRaw("account", AsBytes(v)));
    EXPECT_EQ(ValueOf("account"), v);
  }
  // One nested write for each of the three outer ones, which proves that the hook really ran
  // inside them.
  EXPECT_EQ(nested, 3);
  EXPECT_EQ(AsString(inner->GetRaw("mirror").value().value()), std::string(80'000, 'm'));
}

// Pieces written with a kept buffer read back as their joined value, on a
// disk that takes the buffer (the memory disk) and on one that copies it
// (any other disk, here the fault disk in front of it), however the value
// is cut.
TEST_F(StoreTest, PiecesReadBackAsTheirJoinedValue) {
  std::shared_ptr<Store> taking = OpenStoreOn(mem_, vault_).value();
  const std::string long_text(70'000, 'x');
  // In "cuts inside blocks" the pieces end at 1, 17, 19 and 52 bytes, none a multiple of 16, so
  // the seal has to carry part of a block from piece to piece. The 52 bytes make a record of 80.
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"no pieces", {}},
      {"one empty piece", {""}},
      {"empty pieces around", {"", "hello", ""}},
      {"cuts inside blocks", {"a", "bcdefghijklmnopq", "rs", std::string(33, 't')}},
      {"large pieces", {long_text, "[", long_text + "]"}},
  };
  for (const auto& [store_name, store] : {std::pair{"taking", taking}, std::pair{"copying", store_}}) {
    // Kept through all cases of one store, so each write starts with whatever buffer the write
    // before it left behind.
    Bytes sealed;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(store_name) + ": " + c.name);
      std::vector<ByteView> pieces;
      std::string joined;
      // The loop takes references because the views collected here point into the strings of the
      // case; views of copies would dangle once the loop moves on.
      for (const std::string& p : c.pieces) {
        pieces.push_back(AsBytes(p));
        joined += p;
      }
      ASSERT_TRUE(store->PutPieces("outbox", pieces, sealed));
      EXPECT_EQ(AsString(store->GetRaw("outbox").value().value()), joined);
      EXPECT_EQ(OnDisk("outbox").size(), joined.size() + 28);
    }
  }
}

// The buffer kept for a record follows its size: a record written after a
// much longer one is exactly its own bytes, and the buffer kept for it is
// given back rather than held at the longer record's size.
TEST_F(StoreTest, AKeptBufferCarriesNothingOfALongerRecord) {
  std::shared_ptr<Store> taking = OpenStoreOn(mem_, vault_).value();
  Bytes sealed;
  // Size of the record before this one, for the bound on the kept buffer. After 300'000 bytes, the
  // 10-byte record may leave 2 * 300'028 + 65'536 = 665'592 bytes of capacity; the empty one after
  // it just 2 * 38 + 65'536 = 65'612.
  size_t before = 0;
  for (size_t size : {size_t{300'000}, size_t{10}, size_t{0}, size_t{200'000}, size_t{190'000}, size_t{3}}) {
    SCOPED_TRACE(size);
    // The letter depends on the size: 300'000 gives 'm', 10 gives 'k', 200'000 gives 'i'. Bytes
    // left over from an earlier record would therefore differ from the expected text.
    const std::string value(size, static_cast<char>('a' + size % 26));
    const ByteView piece = AsBytes(value);
    ASSERT_TRUE(taking->PutPieces("outbox", std::span(&piece, 1), sealed));
    EXPECT_EQ(ValueOf("outbox"), value);
    EXPECT_EQ(OnDisk("outbox").size(), size + 28);
    // What the caller keeps (the memory disk hands back the previous
    // record's buffer) follows the last two records' sizes.
    EXPECT_LE(sealed.capacity(), 2 * (std::max(size, before) + 28) + (size_t{64} << 10));
    before = size;
  }
  // Three writes of a tiny record: the long records' buffers are gone.
  for (int i = 0; i < 3; ++i) {
    const ByteView piece = AsBytes("tiny");
    ASSERT_TRUE(taking->PutPieces("outbox", std::span(&piece, 1), sealed));
  }
  // The bound no longer has a part that depends on earlier records: 64 KiB is all that may stay
  // behind.
  EXPECT_LE(sealed.capacity(), size_t{64} << 10);
  EXPECT_EQ(ValueOf("outbox"), "tiny");
}

// A write the disk refuses changes neither the record nor what the caller
// holds, and is counted as any failed write.
TEST_F(StoreTest, ARefusedPiecesWriteLeavesTheRecord) {
  std::shared_ptr<Store> taking = OpenStoreOn(mem_, vault_).value();
  Bytes sealed;
  const std::string first(50'000, 'a');
  const ByteView one = AsBytes(first);
  ASSERT_TRUE(taking->PutPieces("account", std::span(&one, 1), sealed));
  mem_->OnWrite([](std::string_view, ByteView, bool) -> Status { return Fail(Error::New("refused")); });
  const std::string second(60'000, 'b');
  const ByteView two = AsBytes(second);
  // Read just before the refused write, so the check below sees the step of one and not the total.
  const uint64_t fails = taking->Fails();
  EXPECT_FALSE(taking->PutPieces("account", std::span(&two, 1), sealed));
  EXPECT_EQ(taking->Fails(), fails + 1);
  // 60'028 bytes: the disk swaps buffers only when it accepts a record, so after the refusal the
  // caller still holds the one just sealed.
  EXPECT_EQ(sealed.size(), second.size() + 28);  // its own sealed bytes, not taken
  // An empty function takes the hook away, and the same buffer then serves the write that
  // succeeds.
  mem_->OnWrite({});
  EXPECT_EQ(ValueOf("account"), first);
  ASSERT_TRUE(taking->PutPieces("account", std::span(&two, 1), sealed));
  EXPECT_EQ(ValueOf("account"), second);
}

TEST_F(StoreTest, DamagedOrMovedRecordsDoNotOpen) {
  ASSERT_TRUE(store_->PutRaw("account", AsBytes("secret account")));
  const Bytes record = OnDisk("account");
  auto flipped = record;
  flipped[20] ^= 1;
  // The first record is intact and fails by its name alone, since it was sealed as "account". 11
  // bytes are one short of a nonce, and 27 are one short of the 28 that even an empty value needs.
  const std::pair<const char*, Bytes> cases[] = {
      {"copied under another name", record},
      {"cut to 11 bytes", Bytes(record.begin(), record.begin() + 11)},
      {"cut to 27 bytes", Bytes(record.begin(), record.begin() + 27)},
      {"one bit changed", flipped},
      {"empty", Bytes{}},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    mem_->Load("outbox", bytes);
    Result<std::optional<Bytes>> got = store_->GetRaw("outbox");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(core::ErrDecrypt()));
  }
  // The record under its own name was left alone and still opens, so the key and the store are not
  // what failed above.
  EXPECT_EQ(ValueOf("account"), "secret account");
}

TEST_F(StoreTest, MissingRecordIsNotFoundAndGetLeavesTheTargetAlone) {
  Result<std::optional<Bytes>> raw = store_->GetRaw("never");
  // A missing record is a success without a value; errors are kept for records that exist but
  // cannot be given back.
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->has_value());

  Prefs target{"en", 3, {}};
  EXPECT_EQ(Outcome(store_->Get("never", target)), "missing");
  EXPECT_EQ(target, (Prefs{"en", 3, {}}));
}

TEST_F(StoreTest, GetReplacesTheTargetOnlyWhenTheWholeRecordDecodes) {
  Prefs target{"en", 3, {{"chat-x", true}}};
  const Prefs before = target;
  // In the last two texts "lang" is complete before the fault comes. A decoder that wrote straight
  // into the target would leave it with "ru", which the comparison with before would catch.
  const std::pair<const char*, std::string> undecodable[] = {
      {"not JSON", "not json"},
      {"wrong type midway", R"({"lang":"ru","font":"big"})"},
      {"cut short", R"({"lang":"ru","fo)"},
  };
  for (const auto& [what, text] : undecodable) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(store_->PutRaw("prefs", AsBytes(text)));
    Result<bool> got = store_->Get("prefs", target);
    EXPECT_FALSE(got);
    EXPECT_EQ(target, before);
  }
  // A record that does not open, and a disk read error, leave it too.
  mem_->Load("prefs", Bytes(40, 7));
  // Forty bytes are more than the smallest record of 28, so it is the seal that fails here and not
  // the length.
  EXPECT_FALSE(store_->Get("prefs", target));
  disk_->Inject({.op = DiskOp::kRead, .names = {"prefs"}, .nth = 1});
  EXPECT_FALSE(store_->Get("prefs", target));
  EXPECT_EQ(target, before);

  ASSERT_TRUE(store_->PutRaw("prefs", AsBytes(R"({"lang":"ru"})")));
  EXPECT_EQ(Outcome(store_->Get("prefs", target)), "found");
  // The fields that the record leaves out come back as defaults: font goes from 3 to 0 and the
  // muted chat is gone. Get replaces the target and does not merge into it.
  EXPECT_EQ(target, (Prefs{"ru", 0, {}}));
}

TEST_F(StoreTest, GetTellsARecordThatDoesNotDecodeFromOneThatCannotBeRead) {
  Prefs target;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string outcome;  // "found", "missing" or "error"
    bool found;
  };
  // The cases share one record name and run in this order; "no such record", for one, deletes what
  // "decodes" wrote.
  const std::vector<Case> cases = {
      {"decodes", [&] { ASSERT_TRUE(store_->PutRaw("prefs", AsBytes(R"({"lang":"ru"})"))); }, "found", true},
      {"no such record", [&] { ASSERT_TRUE(store_->Delete("prefs")); }, "missing", false},
      {"does not decode", [&] { ASSERT_TRUE(store_->PutRaw("prefs", AsBytes("not json"))); }, "error", true},
      {"does not open", [&] { mem_->Load("prefs", Bytes(40, 7)); }, "error", false},
      {"read error",
       [&] {
         // A good record is written first, so the injected read error alone can explain the
         // outcome.
         ASSERT_TRUE(store_->PutRaw("prefs", AsBytes(R"({"lang":"ru"})")));
         disk_->Inject({.op = DiskOp::kRead, .names = {"prefs"}, .nth = 1});
       },
       "error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    Got got = store_->Get("prefs", target);
    EXPECT_EQ(got ? (*got ? "found" : "missing") : "error", c.outcome);
    // Found is true when the record was there and opened, even if its JSON then failed to decode.
    // That is how a caller tells bad content from a record it could not read.
    EXPECT_EQ(got.Found(), c.found);
    // Clears the injected faults so that none of them reaches the next case.
    disk_->Heal();
  }
}

TEST_F(StoreTest, BadNamesAreRefusedUncountedEvenWhenClosed) {
  // 81 letters are one over the longest name accepted in the next test. The last name is given its
  // length because a plain literal would stop at the zero byte and become "a", which is a good
  // name.
  const std::string bad[] = {"A", "-x", "x_y", "x.y", "", std::string(81, 'a'), "ok\n", "key.wrapped",
                             "a/b", std::string("a\0b", 3)};
  // Closed and frozen on purpose: the name has to be checked before the state, or these calls
  // would report a closed store and raise the counter.
  store_->Freeze();
  store_->Close();
  const uint64_t fails = store_->Fails();
  for (const std::string& name : bad) {
    // PrintToString escapes the line feed and the zero byte, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(name));
    Prefs p;
    for (const Error& err : {store_->PutRaw(name, AsBytes("x")).error(), store_->Delete(name).error(),
                             store_->GetRaw(name).error(), store_->Get(name, p).error(),
                             store_->Put(name, p).error()}) {
      EXPECT_TRUE(err.SameAs(ErrBadFileName())) << err.Message();
    }
  }
  EXPECT_EQ(store_->Fails(), fails);
  EXPECT_EQ(ErrBadFileName().Message(), "неверное имя файла");
}

TEST_F(StoreTest, GoodNamesAreAccepted) {
  // The edges of the rule: one character, a digit in front, a dash at the end and the full 80
  // characters. "probe" can be written and read like any other name, although List leaves it out.
  for (const std::string& name : {std::string("a"), std::string("0"), std::string("a-"), std::string(80, 'z'),
                                  std::string("media-") + std::string(64, 'f'), std::string("probe")}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store_->PutRaw(name, AsBytes(name)));
    EXPECT_EQ(ValueOf(name), name);
  }
  EXPECT_EQ(store_->Fails(), 0u);
}

TEST_F(StoreTest, FrozenStoreRefusesAndCountsEveryWriteButStillReads) {
  ASSERT_TRUE(store_->PutRaw("account", AsBytes("v1")));
  store_->Freeze();
  EXPECT_TRUE(store_->Frozen());
  EXPECT_TRUE(store_->PutRaw("account", AsBytes("v2")).error().Is(core::ErrStoreFrozen()));
  EXPECT_TRUE(store_->Delete("account").error().Is(core::ErrStoreFrozen()));
  EXPECT_TRUE(store_->Put("prefs", Prefs{}).error().Is(core::ErrStoreFrozen()));
  // One for each refused call, whether PutRaw, Delete or Put: a refusal counts just like a write
  // that the disk failed.
  EXPECT_EQ(store_->Fails(), 3u);
  EXPECT_EQ(ValueOf("account"), "v1");
  // Nothing reached the disk.
  EXPECT_FALSE(mem_->Read("prefs").value().has_value());
}

TEST_F(StoreTest, ClosedStoreRefusesAsClosedEvenWhenFrozenAndStillReads) {
  ASSERT_TRUE(store_->PutRaw("account", AsBytes("v1")));
  store_->Freeze();
  store_->Close();
  // The store is both frozen and closed here, and closed is what it reports.
  EXPECT_TRUE(store_->PutRaw("account", AsBytes("v2")).error().Is(core::ErrStoreClosed()));
  EXPECT_TRUE(store_->Delete("account").error().Is(core::ErrStoreClosed()));
  EXPECT_EQ(store_->Fails(), 2u);
  EXPECT_EQ(ValueOf("account"), "v1");
  Result<std::vector<std::string>> names = store_->List("");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"account"});

  store_->Close();  // a second Close is harmless
  EXPECT_TRUE(store_->PutRaw("account", AsBytes("v3")).error().Is(core::ErrStoreClosed()));
  // Refusals go on being counted after Close: two before the second Close and one after it.
  EXPECT_EQ(store_->Fails(), 3u);
}

TEST_F(StoreTest, FailedDiskChangeIsCountedAndFreezesOnlyInStrictMode) {
  struct Case {
    const char* name;
    DiskOp op;
    FaultKind kind;
    std::function<Status(Store&)> change;
  };
  const Case cases[] = {
      {"write", DiskOp::kWrite, FaultKind::kError, [](Store& s) { return s.PutRaw("chat-1", AsBytes("new")); }},
      {"short write", DiskOp::kWrite, FaultKind::kShortWrite,
       [](Store& s) { return s.PutRaw("chat-1", AsBytes("new")); }},
      {"delete", DiskOp::kRemove, FaultKind::kError, [](Store& s) { return s.Delete("chat-1"); }},
  };
  for (const Case& c : cases) {
    for (bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (strict ? " strict" : " lenient"));
      // Every combination gets its own disk and store, because a strict run leaves its store
      // frozen and its counter raised.
      auto disk = std::make_shared<FaultDisk>(NewMemDisk());
      std::shared_ptr<Store> store = OpenStoreOn(disk, vault_).value();
      ASSERT_TRUE(store->PutRaw("chat-1", AsBytes("old")));
      store->FreezeOnFail(strict);
      disk->Inject({.op = c.op, .names = {"chat-1"}, .nth = 1, .kind = c.kind});

      Status s = c.change(*store);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), FaultDisk::kMessage);  // the disk's own error
      EXPECT_EQ(store->Fails(), 1u);
      EXPECT_EQ(store->Frozen(), strict);
      // Switching strict mode off does not thaw the store.
      store->FreezeOnFail(false);
      EXPECT_FALSE(store->Strict());
      Status next = store->PutRaw("chat-2", AsBytes("x"));
      // The lenient store takes the next write and its counter stays at 1. The strict one refuses
      // it, and the refusal makes 2.
      EXPECT_EQ(static_cast<bool>(next), !strict);
      EXPECT_EQ(store->Fails(), strict ? 2u : 1u);
    }
  }
}

TEST_F(StoreTest, UnchangedCounterMeansTheWholeGroupReachedTheDisk) {
  // The pattern for a group of writes: note the counter, switch strict mode on, ignore the single
  // results and compare the counter at the end. Strict mode keeps later members of the group from
  // reaching the disk once one has failed.
  auto group = [&](bool fail_one) {
    const uint64_t before = store_->Fails();
    store_->FreezeOnFail(true);
    if (fail_one) disk_->Inject({.op = DiskOp::kWrite, .names = {"chat-2"}, .nth = 1});
    (void)store_->PutRaw("chat-1", AsBytes("a"));
    (void)store_->PutRaw("chat-2", AsBytes("b"));
    (void)store_->PutRaw("outbox", AsBytes("c"));
    store_->FreezeOnFail(false);
    return store_->Fails() == before;
  };
  // The clean group has to run first, since the failing one leaves the store frozen. There
  // "chat-2" fails and "outbox" is refused, which gives the 2 at the end.
  EXPECT_TRUE(group(false));
  EXPECT_FALSE(store_->Frozen());
  EXPECT_FALSE(group(true));
  EXPECT_TRUE(store_->Frozen());
  // The write after the failure was refused, not made.
  EXPECT_EQ(store_->Fails(), 2u);
}

TEST_F(StoreTest, CloseWaitsForTheWriteInsideTheDisk) {
  std::latch inside(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the writer's thread sets it and the closing thread reads it. The plain bool
  // below is read only after closing.get(), which orders the two threads.
  std::atomic<bool> write_left_hook{false};
  bool left_before_close_returned = false;
  mem_->OnWrite([&](std::string_view name, ByteView, bool) -> Status {
    if (name == "account") {
      inside.count_down();
      released.wait();
      write_left_hook = true;
    }
    return {};
  });

  // From here until the join the test uses EXPECT and never ASSERT: an early return would destroy
  // a thread that can still be joined, and that ends the process.
  std::thread writer([&] { EXPECT_TRUE(store_->PutRaw("account", AsBytes("in flight"))); });
  // Without this wait Close could get in first, and the write meant to be in flight would be
  // refused instead.
  inside.wait();
  auto closing = std::async(std::launch::async, [&] {
    store_->Close();
    left_before_close_returned = write_left_hook;
  });
  // Close has begun once later writes are refused as closed. The probing
  // writes fail at the fault disk until then: the memory disk is held.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"chat-1"}});
  while (!store_->PutRaw("chat-1", AsBytes("late")).error().Is(core::ErrStoreClosed())) std::this_thread::yield();
  // ...and it must not return while the write is held inside the disk.
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // Lets the held write finish, and only then can Close return; both threads are waited for before
  // their results are read.
  release.set_value();
  writer.join();
  closing.get();
  EXPECT_TRUE(left_before_close_returned);
  EXPECT_EQ(ValueOf("account"), "in flight");
}

TEST_F(StoreTest, ListHidesProbeAndTheWrappedKeyAndReportsDiskErrors) {
  for (const char* name : {"chat-b", "chat-a", "account", "chats"}) ASSERT_TRUE(store_->PutRaw(name, AsBytes(name)));
  // Planted unsealed and behind the store, like the raw bytes of a probe that was never removed.
  mem_->Load("probe", AsBytes("left over"));

  Result<std::vector<std::string>> all = store_->List("");
  ASSERT_TRUE(all);
  // The names come back sorted, although "chat-b" was written first. "chats" is missing from the
  // next list because it lacks the dash of the prefix.
  EXPECT_EQ(*all, (std::vector<std::string>{"account", "chat-a", "chat-b", "chats"}));
  Result<std::vector<std::string>> chats = store_->List("chat-");
  ASSERT_TRUE(chats);
  EXPECT_EQ(*chats, (std::vector<std::string>{"chat-a", "chat-b"}));

  // A listing that failed must not read as "no records".
  disk_->Inject({.op = DiskOp::kList, .nth = 1});
  Result<std::vector<std::string>> failed = store_->List("chat-");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), FaultDisk::kMessage);
}

TEST_F(StoreTest, ProbeWritesAndRemovesRawBytesUncounted) {
  std::vector<std::pair<size_t, bool>> seen;  // (size, removed)
  mem_->OnWrite([&](std::string_view name, ByteView data, bool removed) -> Status {
    if (name == "probe") seen.emplace_back(data.size(), removed);
    return {};
  });
  store_->Close();  // not refused after Close either
  ASSERT_TRUE(store_->Probe(4096));
  // Exactly 4096 bytes and not 4124: the probe goes to the disk without nonce or seal. The removal
  // follows as an event of size 0.
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, bool>>{{4096, false}, {0, true}}));
  EXPECT_FALSE(mem_->Read("probe").value().has_value());

  // A failed write is returned, and the removal is still tried.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"probe"}, .nth = 1});
  seen.clear();
  Status s = store_->Probe(10);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), FaultDisk::kMessage);
  // The failed write stopped at the fault disk and never reached the hook on the memory disk, so
  // the removal is all that was seen.
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, bool>>{{0, true}}));

  disk_->Inject({.op = DiskOp::kRemove, .names = {"probe"}, .nth = 1});
  // The write passes this time and the removal fails, which makes the probe fail too.
  EXPECT_FALSE(store_->Probe(10));
  // Two of the three probes failed and none was counted, so a probe cannot spoil the comparison of
  // counters around a group of writes.
  EXPECT_EQ(store_->Fails(), 0u);
}

}  // namespace
}  // namespace zelvo::store
