#include "core/session/skipped_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

SkipIndex idx(uint8_t chain, uint32_t n) {
  SkipIndex i;
  i.dh.fill(chain);
  i.n = n;
  return i;
}

Bytes key(uint32_t n) { return Bytes(32, static_cast<uint8_t>(n * 7 + 1)); }

std::vector<uint32_t> numbers(const SkipStore& s) {
  std::vector<uint32_t> out;
  for (const auto& e : s.entries()) out.push_back(e.index.n);
  return out;
}

TEST(SkipIndex, TextIsHexSlashDecimal) {
  SkipIndex i = idx(0xab, 4294967295u);
  i.dh[0] = 0x0c;
  std::string hex = "0c";
  for (int k = 1; k < 32; ++k) hex += "ab";
  EXPECT_EQ(i.ToText(), hex + "/4294967295");
  EXPECT_EQ(SkipIndex::FromText(i.ToText()).value_or(SkipIndex{}), i);
  EXPECT_EQ(idx(0, 0).ToText(), std::string(64, '0') + "/0");
  EXPECT_EQ((PQSkipIndex{18446744073709551615u, 3}.ToText()), "18446744073709551615/3");
}

TEST(SkipIndex, ReadingRefusesAnyOtherText) {
  const std::string hex(64, 'a');
  for (std::string bad : {hex + "/", hex + "/01", hex + "/4294967296", hex + "/-1", hex + "/+1",
                          hex + "/1 ", std::string(64, 'A') + "/1", std::string(62, 'a') + "/1",
                          std::string(66, 'a') + "/1", hex.substr(0, 63) + "g/1", hex + "1",
                          std::string("")}) {
    EXPECT_FALSE(SkipIndex::FromText(bad)) << bad;
  }
  for (std::string bad : {"1", "/1", "1/", "01/1", "1/01", "18446744073709551616/1", "1/4294967296",
                          "a/1"}) {
    EXPECT_FALSE(PQSkipIndex::FromText(bad)) << bad;
  }
  EXPECT_EQ(PQSkipIndex::FromText("0/0").value_or(PQSkipIndex{9, 9}), (PQSkipIndex{0, 0}));
}

TEST(SkippedKeys, TakeRemovesOnlyTheEntryAndKeepsTheOrder) {
  SkipStore s;
  for (uint32_t n = 0; n < 5; ++n) s.Add(idx(1, n), key(n));
  std::optional<Key32> k = s.Take(idx(1, 2));
  ASSERT_TRUE(k);
  EXPECT_TRUE(*k == ByteView(key(2)));
  EXPECT_FALSE(s.Take(idx(1, 2)));
  EXPECT_FALSE(s.Take(idx(2, 3)));  // same number, other chain
  EXPECT_EQ(numbers(s), (std::vector<uint32_t>{0, 1, 3, 4}));
}

// The store never refuses: the oldest keys give way.
TEST(SkippedKeys, MakeRoomDropsTheOldest) {
  SkipStore s;
  for (uint32_t n = 0; n < SkipStore::kMaxStored; ++n) s.Add(idx(1, n), key(n));
  EXPECT_EQ(s.MakeRoom(0), 0u);
  EXPECT_EQ(s.MakeRoom(3), 3u);
  EXPECT_EQ(s.size(), SkipStore::kMaxStored - 3);
  EXPECT_FALSE(s.Contains(idx(1, 2)));
  EXPECT_TRUE(s.Contains(idx(1, 3)));
  // Adding to a full store drops one.
  for (uint32_t n = 0; n < 4; ++n) s.Add(idx(2, n), key(n));
  EXPECT_EQ(s.size(), SkipStore::kMaxStored);
  EXPECT_FALSE(s.Contains(idx(1, 3)));
  EXPECT_TRUE(s.Contains(idx(1, 4)));
  EXPECT_EQ(s.entries().back().index, idx(2, 3));
  EXPECT_EQ(s.MakeRoom(5000), SkipStore::kMaxStored);
  EXPECT_TRUE(s.empty());
}

TEST(SkippedKeys, RemoveIfKeepsTheRestInOrder) {
  PQSkipStore s;
  for (uint64_t e = 0; e < 4; ++e) {
    for (uint32_t n = 1; n <= 3; ++n) s.Add({e, n}, key(n));
  }
  EXPECT_EQ(s.RemoveIf([](const PQSkipIndex& i) { return i.epoch + 1 < 3; }), 6u);
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s.entries().front().index, (PQSkipIndex{2, 1}));
  EXPECT_EQ(s.entries().back().index, (PQSkipIndex{3, 3}));
  EXPECT_TRUE(ByteView(s.entries()[4].key).size() == 32 &&
              std::ranges::equal(s.entries()[4].key, key(2)));
}

// Copies share their entries until one changes; no change may show through.
TEST(SkippedKeys, CopiesAreIndependent) {
  SkipStore original;
  for (uint32_t n = 0; n < 10; ++n) original.Add(idx(1, n), key(n));
  const std::string before = json::Encode(original);
  struct Case {
    const char* name;
    void (*change)(SkipStore&);
  } cases[] = {
      {"take", [](SkipStore& s) { (void)s.Take(idx(1, 4)); }},
      {"add", [](SkipStore& s) { s.Add(idx(2, 0), key(0)); }},
      {"make room", [](SkipStore& s) { s.MakeRoom(SkipStore::kMaxStored - 2); }},
      {"remove if", [](SkipStore& s) { s.RemoveIf([](const SkipIndex& i) { return i.n % 2 == 0; }); }},
      {"wipe", [](SkipStore& s) { s.Wipe(); }},
      {"assign", [](SkipStore& s) { s = SkipStore(); }},
  };
  for (const Case& c : cases) {
    SkipStore copy = original;
    c.change(copy);
    EXPECT_NE(json::Encode(copy), before) << c.name;
    EXPECT_EQ(json::Encode(original), before) << c.name;
    // And the other way round.
    SkipStore other = original;
    c.change(original);
    EXPECT_EQ(json::Encode(other), before) << c.name;
    original = other;
  }
}

TEST(SkippedKeysJson, WritesOldestFirstAndReadsBackInThatOrder) {
  SkipStore s;
  s.Add(idx(0xff, 10), key(10));
  s.Add(idx(0x00, 9), key(9));
  s.Add(idx(0xff, 2), key(2));
  std::string text = json::Encode(s);
  EXPECT_EQ(text.find(std::string(64, 'f') + "/10"), 2u);  // not sorted by name
  Result<SkipStore> back = json::Decode<SkipStore>(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(numbers(*back), (std::vector<uint32_t>{10, 9, 2}));
  EXPECT_EQ(json::Encode(*back), text);
  EXPECT_EQ(json::Encode(SkipStore{}), "{}");
  EXPECT_TRUE(json::Decode<SkipStore>("null").value_or(s).empty());
}

TEST(SkippedKeysJson, RefusesBadNamesAndKeys) {
  const std::string name = std::string(64, 'a') + "/1";
  const std::string k32 = Cat("\"", Base64(Bytes(32, 1)), "\"");
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"upper-case hex", "{\"" + std::string(64, 'A') + "/1\":" + k32 + "}"},
      {"no number", "{\"" + std::string(64, 'a') + "\":" + k32 + "}"},
      {"31-byte key", "{\"" + name + "\":\"" + Base64(Bytes(31, 1)) + "\"}"},
      {"33-byte key", "{\"" + name + "\":\"" + Base64(Bytes(33, 1)) + "\"}"},
      {"empty key", "{\"" + name + "\":\"\"}"},
      {"not base64", "{\"" + name + "\":\"***\"}"},
      {"a list", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(json::Decode<SkipStore>(c.text)) << c.why;
  }
}

TEST(SkippedKeysJson, RepeatedNameKeepsTheLastKeyAndTheLimitHolds) {
  const std::string name = std::string(64, 'a') + "/1";
  std::string text = "{\"" + name + "\":\"" + Base64(key(1)) + "\",\"" + std::string(64, 'b') + "/2\":\"" +
                     Base64(key(2)) + "\",\"" + name + "\":\"" + Base64(key(3)) + "\"}";
  Result<SkipStore> s = json::Decode<SkipStore>(text);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 2u);
  EXPECT_TRUE(std::ranges::equal(s->entries()[0].key, key(3)));

  SkipStore big;
  for (uint32_t n = 0; n < SkipStore::kMaxStored; ++n) big.Add(idx(1, n), key(n));
  std::string over = json::Encode(big);
  over.insert(1, Cat("\"", idx(2, 0).ToText(), "\":\"", Base64(key(0)), "\","));  // an oldest extra
  Result<SkipStore> read = json::Decode<SkipStore>(over);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), SkipStore::kMaxStored);
  EXPECT_FALSE(read->Contains(idx(2, 0)));
}

}  // namespace
}  // namespace zelvo::core
