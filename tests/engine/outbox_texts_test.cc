// Outbox writes that encode only new and changed rows: whatever happened to
// the rows between two writes, a write gives the full encoding's bytes, and
// a row changed behind the kept text's back is caught.
#include "engine/wire/outbox_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/ids.h"
#include "crypto/random.h"

namespace zelvo::engine {
namespace {

Outgoing Row(int n) {
  Outgoing r;
  r.ID = core::NewID();
  r.Box = crypto::Rand(32);
  r.Env = crypto::Rand(300 + static_cast<size_t>(n));
  r.Contact = "c" + std::to_string(n % 3);
  r.Chat = n % 2 == 0 ? "g1" : "";
  r.Msg = "m" + std::to_string(n / 2);
  r.At = 1'760'000'000'000 + n;
  return r;
}

// The record a write of `rows` stores: the pieces joined.
std::string Text(OutboxTexts& texts, const std::vector<Outgoing>& rows) {
  return OutboxTexts::Join(texts.pieces(rows));
}

std::vector<Outgoing> Rows(int n) {
  std::vector<Outgoing> rows;
  for (int i = 0; i < n; ++i) rows.push_back(Row(i));
  return rows;
}

TEST(OutboxTexts, AWriteGivesTheFullEncodingWhateverTheRowsBecame) {
  struct Case {
    const char* name;
    int rows;  // in the outbox at the first write
    std::function<void(std::vector<Outgoing>&)> step;
  } cases[] = {
      {"nothing changed", 4, [](std::vector<Outgoing>&) {}},
      {"rows appended", 4,
       [](std::vector<Outgoing>& r) {
         r.push_back(Row(7));
         r.push_back(Row(8));
       }},
      {"rows appended to an empty outbox", 0, [](std::vector<Outgoing>& r) { r.push_back(Row(1)); }},
      {"a row in the middle sent", 5, [](std::vector<Outgoing>& r) { r.erase(r.begin() + 2); }},
      {"the first row sent", 5, [](std::vector<Outgoing>& r) { r.erase(r.begin()); }},
      {"every row sent", 5, [](std::vector<Outgoing>& r) { r.clear(); }},
      {"more rows sent at the front than are looked ahead", 40,
       [](std::vector<Outgoing>& r) { r.erase(r.begin(), r.begin() + 25); }},
      {"rows sent far apart and one appended", 40,
       [](std::vector<Outgoing>& r) {
         r.erase(r.begin() + 30);
         r.erase(r.begin() + 3, r.begin() + 15);
         r.push_back(Row(41));
       }},
      {"flags and times changed in place", 4,
       [](std::vector<Outgoing>& r) {
         r[0].Park = true;
         r[1].Part = true;
         r[2].Hold = true;
         r[3].At += 1'000;
         r[3].Until = r[3].At + 60'000;
       }},
      {"a row's device set", 3, [](std::vector<Outgoing>& r) { r[1].Dev.v = 5; }},
      {"a row replaced by a new one in its place", 4, [](std::vector<Outgoing>& r) { r[1] = Row(1); }},
      {"two rows swapped", 4, [](std::vector<Outgoing>& r) { std::swap(r[0], r[3]); }},
      {"the last row moved to the front", 6, [](std::vector<Outgoing>& r) { std::rotate(r.begin(), r.end() - 1, r.end()); }},
      {"every row replaced by an equal copy", 4, [](std::vector<Outgoing>& r) { r = std::vector<Outgoing>(r); }},
      {"a text with characters that are escaped", 2,
       [](std::vector<Outgoing>& r) {
         r[0].Msg = "<\"сообщение\">\n";
         r[1].Host = "relay&co";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutboxTexts texts;
    std::vector<Outgoing> rows = Rows(c.rows);
    ASSERT_EQ(Text(texts, rows), json::Encode(rows));
    c.step(rows);
    const std::span<const ByteView> pieces = texts.pieces(rows);
    EXPECT_EQ(OutboxTexts::Join(pieces), json::Encode(rows));
    EXPECT_TRUE(texts.check(rows, pieces));
    EXPECT_EQ(texts.size(), rows.size());
    // The texts kept by that write serve the next one.
    rows.push_back(Row(99));
    if (rows.size() > 1) rows.front().Part = !rows.front().Part;
    EXPECT_EQ(Text(texts, rows), json::Encode(rows));
  }
}

TEST(OutboxTexts, ARowSentNeverComesBack) {
  OutboxTexts texts;
  std::vector<Outgoing> rows = Rows(12);
  ASSERT_EQ(Text(texts, rows), json::Encode(rows));
  const std::string gone = rows[5].ID;
  rows.erase(rows.begin() + 5);
  ASSERT_EQ(Text(texts, rows), json::Encode(rows));
  // Back in the vector under its old ID but changed: it is a row of its
  // own now, encoded from what it holds.
  Outgoing again = Row(5);
  again.ID = gone;
  rows.push_back(again);
  EXPECT_EQ(Text(texts, rows), json::Encode(rows));
  rows.pop_back();
  const std::string last = Text(texts, rows);
  EXPECT_EQ(last, json::Encode(rows));
  EXPECT_EQ(last.find(gone), std::string::npos);
}

TEST(OutboxTexts, AShorterRecordCarriesNothingOfALongerOne) {
  OutboxTexts texts;
  std::vector<Outgoing> rows = Rows(200);
  const size_t long_size = Text(texts, rows).size();
  for (size_t keep : {size_t{150}, size_t{1}, size_t{0}}) {
    SCOPED_TRACE(keep);
    rows.resize(keep);
    const std::string text = Text(texts, rows);
    EXPECT_LT(text.size(), long_size);
    EXPECT_EQ(text, json::Encode(rows));
  }
  EXPECT_EQ(Text(texts, rows), "[]");
}

// A row whose envelope was changed in place, which no caller may do: the
// kept text is used again, and the check catches it.
TEST(OutboxTexts, ARowChangedBehindItsTextIsCaught) {
  OutboxTexts texts;
  std::vector<Outgoing> rows = Rows(3);
  ASSERT_EQ(Text(texts, rows), json::Encode(rows));
  rows[1].Env[0] ^= 1;
  const std::span<const ByteView> pieces = texts.pieces(rows);
  EXPECT_NE(OutboxTexts::Join(pieces), json::Encode(rows));
  Status checked = texts.check(rows, pieces);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().Message().find("row " + rows[1].ID), std::string::npos) << checked.error().Message();
  // The check dropped the kept texts: the next write encodes in full.
  EXPECT_EQ(texts.size(), 0u);
  EXPECT_EQ(Text(texts, rows), json::Encode(rows));
}

}  // namespace
}  // namespace zelvo::engine
