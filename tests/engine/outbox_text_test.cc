/*
 * Checks an encoder that keeps each row's text between writes against json::Encode, which encodes
 * the whole list afresh. One keeper is given a list, the list changes, and the next text must
 * equal the full encoding byte for byte. Kept shows how many row texts were held on to. The digest
 * tests cover how a changed buffer is noticed, and a counting build also checks that kept texts
 * are freed.
 */
#include "engine/wire/outbox_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zelvo::engine {
namespace {

// Equal numbers give equal rows, so a list can be rebuilt and still match its kept texts. n has to
// be one digit: it ends the 32-character ID. Row(2) has an envelope of 1'074 bytes, all 0x42.
Outgoing Row(int n) {
  Outgoing r;
  r.ID = std::string(31, 'a') + static_cast<char>('0' + n);
  r.Box = Bytes(32, static_cast<uint8_t>(n));
  r.Env = Bytes(1'000 + static_cast<size_t>(n) * 37, static_cast<uint8_t>(0x40 + n));
  r.Contact = "c" + std::to_string(n);
  r.At = 1'700'000'000'000 + n;
  return r;
}

std::string Text(const Secret& s) { return std::string(s.begin(), s.end()); }

// Every field of a row, changed in place: the next text must show it.
TEST(OutboxText, EveryChangeOfARowIsWritten) {
  const std::vector<std::pair<const char*, std::function<void(Outgoing&)>>> changes = {
      {"host", [](Outgoing& r) { r.Host = "relay2.example"; }},
      {"box", [](Outgoing& r) { r.Box[7] ^= 1; }},
      {"env first byte", [](Outgoing& r) { r.Env[0] ^= 1; }},
      {"env middle byte", [](Outgoing& r) { r.Env[r.Env.size() / 2] ^= 0x80; }},
      {"env last byte", [](Outgoing& r) { r.Env.back() ^= 1; }},
      {"env one byte longer", [](Outgoing& r) { r.Env.push_back(0); }},
      {"env replaced by one of the same size", [](Outgoing& r) { r.Env = Bytes(r.Env.size(), 0x41); }},
      {"contact", [](Outgoing& r) { r.Contact = "own"; }},
      {"chat", [](Outgoing& r) { r.Chat = "gabc"; }},
      {"msg", [](Outgoing& r) { r.Msg = "m1"; }},
      {"at", [](Outgoing& r) { r.At += 1; }},
      {"until", [](Outgoing& r) { r.Until = 5; }},
      {"hold", [](Outgoing& r) { r.Hold = true; }},
      {"dev", [](Outgoing& r) { r.Dev = core::DevID{9}; }},
      {"part", [](Outgoing& r) { r.Part = true; }},
      {"park", [](Outgoing& r) { r.Park = true; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    OutboxText keeper;
    std::vector<Outgoing> rows = {Row(1), Row(2), Row(3)};
    ASSERT_EQ(Text(keeper.Encode(rows)), json::Encode(rows));
    change(rows[1]);
    EXPECT_EQ(Text(keeper.Encode(rows)), json::Encode(rows));
    // The changed row's text replaces its old one, so three rows still keep three texts.
    EXPECT_EQ(keeper.Kept(), 3u);
  }
}

// Rows added, removed, moved and listed twice, and the empty outbox.
TEST(OutboxText, TheListItselfIsWrittenAsItStands) {
  const std::vector<std::vector<int>> steps = {
      {}, {1}, {1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4}, {4, 2, 3}, {4}, {}, {5, 6}, {5, 5, 6}, {5, 6}, {6},
  };
  // One keeper goes through all the steps, so each list is encoded against what the list before it
  // left behind.
  OutboxText keeper;
  for (const std::vector<int>& step : steps) {
    std::vector<Outgoing> rows;
    for (int n : step) rows.push_back(Row(n));
    const std::string want = json::Encode(rows);
    EXPECT_EQ(Text(keeper.Encode(rows)), want) << want.substr(0, 80);
    // A row listed twice is written from the rows, and nothing is kept.
    const size_t distinct = step.size() == 3 && step[0] == step[1] ? 0 : step.size();
    // {5, 5, 6} expects 0 and {1, 2, 3} expects 3; the step after the repeat starts with nothing
    // kept.
    EXPECT_EQ(keeper.Kept(), distinct);
  }
}

TEST(OutboxText, ADigestSeesEveryByteAndTheLength) {
  Bytes b(100, 0);
  const uint64_t zero = BufferDigest(b);
  for (size_t i = 0; i < b.size(); ++i) {
    b[i] = 1;
    EXPECT_NE(BufferDigest(b), zero) << "byte " << i;
    // Restores the byte, so each digest differs from the all-zero buffer in one place only.
    b[i] = 0;
  }
  // All bytes are zero here, so only the length can tell the two apart.
  EXPECT_NE(BufferDigest(ByteView(b.data(), 99)), zero);
  EXPECT_NE(BufferDigest(ByteView(b.data(), 0)), BufferDigest(ByteView(b.data(), 1)));
  EXPECT_EQ(BufferDigest(b), zero);
  // An empty buffer without storage, as a row without an envelope holds.
  EXPECT_EQ(BufferDigest(Bytes{}), BufferDigest(ByteView(b.data(), 0)));
}

#ifdef ZELVO_COUNT_SECRETS
TEST(OutboxText, KeptTextsAreSecretsThatGoWithTheKeeper) {
  const long before = LiveSecrets();
  {
    OutboxText keeper;
    std::vector<Outgoing> rows = {Row(1), Row(2)};
    (void)keeper.Encode(rows);
    // One secret per kept row. The text Encode returns is a temporary, gone by the end of its
    // statement, and is not counted.
    EXPECT_EQ(LiveSecrets(), before + 2);
    rows.pop_back();
    (void)keeper.Encode(rows);
    // The removed row's text is freed by the next Encode, not held until the keeper goes.
    EXPECT_EQ(LiveSecrets(), before + 1);
  }
  EXPECT_EQ(LiveSecrets(), before);
}
#endif

}  // namespace
}  // namespace zelvo::engine
