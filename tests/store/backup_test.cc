/*
 * Checks the backup format in memory, from the typed secret through the header to the sealed
 * records. WriteBackup and ReadBackup run the whole path in both directions, and the round-trip
 * and tampering tests compare what comes back with kRecords or with the expected error. The header
 * tests build raw bytes with Header, so that they can hold values a writer would refuse. The last
 * tests cover how BackupSecret turns typed text into the bytes the key is made from.
 */
#include "store/backup.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "core/errors.h"
#include "store/record_file.h"
#include "store/stream_fixtures.h"

namespace zelvo::store {
namespace {

// The cheapest cost the header allows: tests that are not about the cost
// keep Argon2id to one pass over 8 KiB.
constexpr BackupCost kCheap{1, 8, 1};

using Records = std::vector<std::pair<std::string, Bytes>>;
// A small record, one of 2 MiB that needs more than one 1 MiB stream chunk, and an empty one.
const Records kRecords = {{"account", ToBytes("{\"name\":\"Ann\"}")}, {"chat-self", Pattern(2 << 20)}, {"prefs", {}}};

// Returns an empty file when the writer cannot be made. The checks are EXPECTs because an ASSERT
// cannot be used in a function that returns a value.
Bytes WriteBackup(ByteView secret, int kind, const BackupCost& cost) {
  BytesSink sink;
  Result<StreamWriter> w = NewBackupWriter(sink, secret, kind, cost);
  EXPECT_TRUE(w) << w.error().Message();
  if (!w) return {};
  RecWriter records(*w);
  for (const auto& [name, data] : kRecords) EXPECT_TRUE(records.Put(name, data));
  // The record writer sits on top of the stream, so it is closed first: a closed stream refuses
  // further writes.
  EXPECT_TRUE(records.Close());
  EXPECT_TRUE(w->Close());
  return std::move(sink.bytes());
}

// The steps share one source: reading the header leaves it at the first body byte, where
// OpenBackup goes on. The first step that fails gives its own error, which lets a test tell a
// refused header from a body that does not open.
Result<Records> ReadBackup(ByteView file, ByteView secret) {
  ViewSource source(file);
  Result<BackupHeader> header = ReadBackupHeader(source);
  if (!header) return Fail(header.error());
  Result<StreamReader> body = OpenBackup(source, secret, *header);
  if (!body) return Fail(body.error());
  Records got;
  Status st = ReadRecords(*body, [&](std::string_view name, ByteView data) {
    got.emplace_back(std::string(name), ToBytes(data));
    return Status{};
  });
  if (!st) return Fail(st.error());
  return got;
}

TEST(Backup, RoundTripUnderACode) {
  std::string code = NewBackupCode();
  Secret secret = BackupSecret(code, kBackupCode).value();
  Bytes file = WriteBackup(secret, kBackupCode, kCheap);
  ASSERT_GT(file.size(), kBackupHeaderSize);
  EXPECT_EQ(AsString(ByteView(file).first(5)), "ZLBK1");
  EXPECT_EQ(file[5], kBackupCode);
  // The code as typed again, with other separators.
  std::string retyped;
  // Every blank becomes a hyphen; the file opens only if both forms give the same secret.
  for (char c : code) retyped += c == ' ' ? std::string("-") : std::string(1, c);
  Result<Records> got = ReadBackup(file, BackupSecret(retyped, kBackupCode).value());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, kRecords);
}

TEST(Backup, RoundTripUnderAPassphraseWithSeveralLanes) {
  Secret secret = BackupSecret("correct horse battery", kBackupPassphrase).value();
  // Two passes over 64 KiB in 4 lanes, above the least memory of 8 KiB a lane (32 KiB). The reader
  // is not told the cost and has to take it from the header.
  Bytes file = WriteBackup(secret, kBackupPassphrase, {2, 64, 4});
  BackupHeader h = ParseBackupHeader(ByteView(file).first(kBackupHeaderSize)).value();
  EXPECT_EQ(h.Kind, kBackupPassphrase);
  EXPECT_EQ(h.Cost, (BackupCost{2, 64, 4}));
  Result<Records> got = ReadBackup(file, secret);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, kRecords);
}

TEST(Backup, WrongSecretFailsAtTheFirstRead) {
  Bytes file = WriteBackup(AsBytes("012345678901234567890123456789"), kBackupCode, kCheap);
  ViewSource source(file);
  BackupHeader header = ReadBackupHeader(source).value();
  // The two codes differ in the last digit alone. Opening still succeeds, since a wrong key shows
  // when the first chunk fails to authenticate; no chunk is counted as read.
  Result<StreamReader> body = OpenBackup(source, AsBytes("012345678901234567890123456780"), header);
  ASSERT_TRUE(body);
  Bytes buf(100);
  ExpectError(body->Read(buf), core::ErrStream(), "first read");
  EXPECT_EQ(body->Chunks(), 0u);
}

// Every header byte is associated data: a change either makes the header
// invalid or the body fail to open.
TEST(Backup, AnyChangedHeaderByteFails) {
  Secret secret = BackupSecret("correct horse battery", kBackupPassphrase).value();
  Bytes file = WriteBackup(secret, kBackupPassphrase, {1, 16, 2});
  int stream_failures = 0;
  for (size_t at = 0; at < kBackupHeaderSize; ++at) {
    Bytes changed = file;
    // Flipping the lowest bit gives both outcomes: kind 2 becomes 3 and the header is refused,
    // while M 16 becomes 17, stays in range and is noticed by the stream. Headers that still parse
    // cost a key derivation each, hence the low cost above.
    changed[at] ^= 0x01;
    Result<Records> got = ReadBackup(changed, secret);
    ASSERT_FALSE(got) << "byte " << at;
    bool header_refused = !ParseBackupHeader(ByteView(changed).first(kBackupHeaderSize));
    EXPECT_TRUE(got.error().SameAs(header_refused ? core::ErrBackupBad() : core::ErrStream()))
        << "byte " << at << ": " << got.error().Message();
    if (!header_refused) ++stream_failures;
  }
  // Salt (16), prefix (7), T's and M's low bytes and P stay valid when changed.
  EXPECT_GE(stream_failures, 16 + 7 + 2);
}

// Builds 38 bytes: magic 4, version 1, kind 1, T 4, M 4, P 1, then 23 filler bytes for salt and
// prefix. Nothing is checked, so callers can pass values out of range.
Bytes Header(std::string_view magic, uint8_t version, uint8_t kind, uint32_t t, uint32_t m, uint8_t p) {
  Bytes h = ToBytes(magic);
  h.push_back(version);
  h.push_back(kind);
  AppendBigEndian(h, t);
  AppendBigEndian(h, m);
  h.push_back(p);
  h.resize(h.size() + 16 + 7, 0xAB);
  return h;
}

TEST(Backup, HeaderRanges) {
  struct Case {
    const char* name;
    Bytes header;
    bool ok;
    // Copies the view into owned bytes, because some rows pass a view of a temporary that is gone
    // once the row is built.
    Case(const char* n, ByteView h, bool o) : name(n), header(h.begin(), h.end()), ok(o) {}
  } cases[] = {
      {"cheapest", Header("ZLBK", '1', 1, 1, 8, 1), true},
      {"dearest", Header("ZLBK", '1', 2, 10, 262144, 16), true},
      {"16 lanes at 128 KiB", Header("ZLBK", '1', 1, 1, 128, 16), true},
      {"T 0", Header("ZLBK", '1', 1, 0, 8, 1), false},
      {"T 11", Header("ZLBK", '1', 1, 11, 8, 1), false},
      {"P 0", Header("ZLBK", '1', 1, 1, 8, 0), false},
      {"P 17", Header("ZLBK", '1', 1, 1, 1024, 17), false},
      {"M below 8 P", Header("ZLBK", '1', 1, 1, 31, 4), false},
      {"M above 256 MiB", Header("ZLBK", '1', 1, 1, 262145, 1), false},
      {"M of 4 GiB", Header("ZLBK", '1', 1, 1, 0xFFFFFFFF, 1), false},
      {"kind 0", Header("ZLBK", '1', 0, 1, 8, 1), false},
      {"kind 3", Header("ZLBK", '1', 3, 1, 8, 1), false},
      {"version 2", Header("ZLBK", '2', 1, 1, 8, 1), false},
      {"other magic", Header("ZLBX", '1', 1, 1, 8, 1), false},
      {"37 bytes", ByteView(Header("ZLBK", '1', 1, 1, 8, 1)).first(37), false},
      {"39 bytes", Concat(Header("ZLBK", '1', 1, 1, 8, 1), Bytes{0}), false},
  };
  // The rows bracket the limits: T 1 to 10, P 1 to 16, M from 8 P to 262144. With P 4 the least M
  // is 32, so 31 fails; with P 16 it is 128, which passes.
  for (const Case& c : cases) {
    Result<BackupHeader> h = ParseBackupHeader(c.header);
    EXPECT_EQ(h.has_value(), c.ok) << c.name;
    if (h) {
      // An accepted header must turn back into the very same bytes.
      EXPECT_EQ(h->Bytes(), c.header) << c.name;
    } else {
      EXPECT_TRUE(h.error().SameAs(core::ErrBackupBad())) << c.name;
    }
    // Reading takes the first 38 bytes; what follows them is the body.
    ViewSource source(c.header);
    // The size is tested first because first() needs that many bytes. The 39-byte row differs
    // here: parsing it whole fails, yet reading succeeds and leaves one byte as body.
    bool readable = c.header.size() >= kBackupHeaderSize &&
                    ParseBackupHeader(ByteView(c.header).first(kBackupHeaderSize)).has_value();
    EXPECT_EQ(ReadBackupHeader(source).has_value(), readable) << c.name;
  }
  // A file shorter than a header.
  Bytes short_file(Header("ZLBK", '1', 1, 1, 8, 1));
  short_file.pop_back();
  ViewSource source(short_file);
  ExpectError(ReadBackupHeader(source), core::ErrBackupBad(), "37-byte file");
}

TEST(Backup, WriterRefusesBadCostAndKindWithoutWriting) {
  // Cost 1/136/17 has just enough memory for 17 lanes, so P alone is at fault. Kind 257 would pass
  // as 1 if it were cut to one byte before the check.
  for (const auto& [kind, cost] : std::vector<std::pair<int, BackupCost>>{
           {1, {0, 8, 1}}, {1, {11, 8, 1}}, {1, {1, 7, 1}}, {1, {1, 8, 2}}, {1, {1, 262145, 1}}, {1, {1, 8, 0}},
           {1, {1, 136, 17}}, {0, kCheap}, {3, kCheap}, {257, kCheap}, {-1, kCheap}}) {
    BytesSink sink;
    ExpectError(NewBackupWriter(sink, AsBytes("012345678901234567890123456789"), kind, cost), core::ErrBackupBad(),
                "kind " + std::to_string(kind) + " cost " + std::to_string(cost.T) + "/" + std::to_string(cost.M) +
                    "/" + std::to_string(cost.P));
    EXPECT_TRUE(sink.bytes().empty());
  }
  // This sink refuses the very first byte, so making the writer already fails, with the sink's own
  // error: the header is written at that point and not at the first record.
  FailingSink sink(0);
  Result<StreamWriter> w = NewBackupWriter(sink, AsBytes("012345678901234567890123456789"), kBackupCode, kCheap);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().SameAs(sink.error()));
}

// A cost out of range is refused before Argon2id could be asked for memory.
TEST(Backup, KeyOnlyForHeadersInRange) {
  BackupHeader h;
  h.Kind = kBackupCode;
  h.Cost = {1, 0xFFFFFFFF, 1};
  ExpectError(BackupKey(AsBytes("x"), h), core::ErrBackupBad(), "4 TiB of memory");
  // The source is empty, so the expected error has to come from the header's cost and not from
  // reading the body.
  ViewSource source({});
  ExpectError(OpenBackup(source, AsBytes("x"), h), core::ErrBackupBad(), "open with 4 TiB");
  h.Cost = kCheap;
  // A one-byte secret is accepted here: the rules on length and form belong to BackupSecret, not
  // to the key derivation.
  Result<Secret> key = BackupKey(AsBytes("x"), h);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  // One changed salt bit must give another key for the same secret and cost.
  h.Salt[0] ^= 1;
  EXPECT_NE(Hex(BackupKey(AsBytes("x"), h).value().view()), Hex(key->view()));
}

TEST(BackupCode, FormAndSecret) {
  for (int i = 0; i < 20; ++i) {
    std::string code = NewBackupCode();
    ASSERT_EQ(code.size(), 35u) << code;
    for (size_t k = 0; k < code.size(); ++k) {
      // Six groups of five digits with five blanks between them make 35 characters; the blanks
      // fall at 5, 11, 17, 23 and 29.
      if (k % 6 == 5) {
        EXPECT_EQ(code[k], ' ') << code;
      } else {
        EXPECT_TRUE(code[k] >= '0' && code[k] <= '9') << code;
      }
    }
    std::string digits;
    for (char c : code) {
      if (c != ' ') digits += c;
    }
    EXPECT_EQ(AsString(BackupSecret(code, kBackupCode).value().view()), digits);
  }
  // With 30 random digits, two equal codes are too unlikely to make this check flaky.
  EXPECT_NE(NewBackupCode(), NewBackupCode());
}

// For kind 1, blanks, hyphens and no-break spaces are dropped and exactly 30 ASCII digits must
// remain; a tab is not a separator. For kind 2 the text is kept byte for byte, outer blanks
// included, and needs at least 12 characters. Characters are counted, not bytes: 11 Cyrillic
// letters fill 22 bytes and are still too short. The invalid UTF-8 rows are long enough otherwise,
// so the encoding alone gets them refused.
TEST(BackupCode, SecretTable) {
  const std::string d30 = "123456789012345678901234567890";
  struct Case {
    const char* name;
    std::string text;
    int kind;
    bool ok;
    std::string secret;  // when ok
  } cases[] = {
      {"bare digits", d30, 1, true, d30},
      {"blanks", "12345 67890 12345 67890 12345 67890", 1, true, d30},
      {"hyphens", "12345-67890-12345-67890-12345-67890", 1, true, d30},
      {"no-break spaces", "12345\u00A067890\u00A012345\u00A067890\u00A012345\u00A067890", 1, true, d30},
      {"blanks around", "  " + d30 + " ", 1, true, d30},
      {"29 digits", d30.substr(1), 1, false, ""},
      {"31 digits", d30 + "1", 1, false, ""},
      {"a letter", d30.substr(1) + "a", 1, false, ""},
      {"a tab", d30.substr(0, 15) + "\t" + d30.substr(15), 1, false, ""},
      {"a full-width digit", d30.substr(1) + "\uFF11", 1, false, ""},
      {"invalid UTF-8", d30 + "\xC3", 1, false, ""},
      {"empty code", "", 1, false, ""},
      {"12 Cyrillic letters", "абвгдеёжзийк", 2, true, "абвгдеёжзийк"},
      {"11 Cyrillic letters (22 bytes)", "абвгдеёжзий", 2, false, ""},
      {"11 ASCII letters", "abcdefghijk", 2, false, ""},
      {"blanks kept", " abcdefghij ", 2, true, " abcdefghij "},
      {"invalid UTF-8 passphrase", "abcdefghijkl\xFF", 2, false, ""},
      {"kind 3", d30, 3, false, ""},
      {"kind 0", "correct horse battery", 0, false, ""},
  };
  for (const Case& c : cases) {
    Result<Secret> s = BackupSecret(c.text, c.kind);
    EXPECT_EQ(s.has_value(), c.ok) << c.name;
    if (s) {
      EXPECT_EQ(AsString(s->view()), c.secret) << c.name;
    } else {
      // All refusals share one error, whether the kind, the length or the encoding is wrong.
      EXPECT_TRUE(s.error().SameAs(core::ErrBackupSecret())) << c.name;
    }
  }
}

}  // namespace
}  // namespace zelvo::store
