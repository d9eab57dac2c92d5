/*
 * Checks that the compact holders behave like the standard types while taking a single pointer
 * each. Two records with the same JSON keys and flags, one per family, decode the same texts and
 * must agree on acceptance and on the bytes written back. The remaining tests drive each holder
 * directly through assignment, copying, comparison and emptying.
 */
#include "base/compact.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace zelvo {
namespace {

// One pointer leaves no room for a flag or a length beside it, so emptiness and the text's size
// have to be carried by the pointer and what it points to.
static_assert(sizeof(OptionalBox<std::string>) == sizeof(void*));
static_assert(sizeof(Boxed<std::string>) == sizeof(void*));
static_assert(sizeof(SlimText) == sizeof(void*));

struct Item {
  std::string name;
  int64_t n = 0;
  bool operator==(const Item&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &Item::name), json::F("n", &Item::n, json::kOmitEmpty)};
  }
};

// Twin records: one with the standard types, one with the compact holders,
// under the same names and flags. Both must write the same bytes and read
// the same texts alike.
struct Standard {
  std::optional<Item> opt;
  std::optional<Item> opt_kept;
  std::string label;
  std::string who;
  std::string said;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("opt", &Standard::opt, json::kOmitEmpty), json::F("kept", &Standard::opt_kept),
                      json::F("label", &Standard::label, json::kOmitEmpty),
                      json::F("who", &Standard::who, json::kOmitEmpty), json::F("said", &Standard::said)};
  }
};

// A key or flag changed here must change in Standard too, otherwise the comparison measures the
// records rather than the holders.
struct Compact {
  OptionalBox<Item> opt;
  OptionalBox<Item> opt_kept;
  Boxed<std::string> label;
  SlimText who;
  SlimText said;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("opt", &Compact::opt, json::kOmitEmpty), json::F("kept", &Compact::opt_kept),
                      json::F("label", &Compact::label, json::kOmitEmpty),
                      json::F("who", &Compact::who, json::kOmitEmpty), json::F("said", &Compact::said)};
  }
};

TEST(CompactJson, ReadsAndWritesAsTheStandardTypes) {
  const char* texts[] = {
      "{}",
      "null",
      R"({"opt":null,"kept":null,"label":null,"map":null,"lists":null})",
      R"({"opt":{"name":"a","n":2},"kept":{},"label":"x","map":{"b":2,"a":1},"lists":{"v":[3,1]}})",
      R"({"opt":{"name":"a","n":2},"OPT":{"name":"b"},"Map":{"k":1},"map":{},"label":""})",
      R"({"lists":{},"map":{"k":1},"kept":{"name":"x"},"kept":null})",
      R"({"opt":[]})",
      R"({"map":{"k":"v"}})",
      R"({"label":5})",
      R"({"who":"Ann \"A\" \u00e9\ud83d\ude00","said":"a\nb\\c"})",
      R"({"who":null,"said":null})",
      R"({"who":"","said":""})",
      R"({"who":"x","who":"y","WHO":"z"})",
      R"({"who":3})",
      R"({"said":["x"]})",
      R"({"said":"\ud800"})",
  };
  for (const char* text : texts) {
    auto standard = json::Decode<Standard>(text);
    auto compact = json::Decode<Compact>(text);
    // A text both records reject passes here; no outcome is fixed in advance, only that the two
    // agree. "map" and "lists" match no field in either record, so they cover unknown keys.
    ASSERT_EQ(standard.has_value(), compact.has_value()) << text;
    if (standard) {
      EXPECT_EQ(json::Encode(*compact), json::Encode(*standard)) << text;
    }
  }
}

TEST(OptionalBox, BehavesAsAnOptional) {
  OptionalBox<Item> box;
  EXPECT_FALSE(box.has_value());
  EXPECT_EQ(box, std::nullopt);
  EXPECT_THROW((void)box.value(), std::bad_optional_access);
  EXPECT_EQ(box.value_or(Item{"fallback"}).name, "fallback");

  box = Item{"a", 1};
  ASSERT_TRUE(box);
  EXPECT_EQ(box->name, "a");
  OptionalBox<Item> copy = box;
  copy->name = "b";
  EXPECT_EQ(box->name, "a") << "copies are deep";
  EXPECT_NE(copy, box);

  std::optional<Item> plain = copy;
  EXPECT_EQ(plain, Item("b", 1));
  box = std::optional<Item>();
  EXPECT_FALSE(box);
  box = plain;
  EXPECT_EQ(box, copy);
  // Braces could also build a default Item, which would leave the box full with an empty name.
  box = {};
  EXPECT_FALSE(box) << "= {} empties the box as it does an optional";
  box.emplace("c", 3);
  EXPECT_EQ(*box, Item("c", 3));
  box.reset();
  EXPECT_EQ(box, OptionalBox<Item>());
}

TEST(Boxed, ReadsAsItsValueAndCopiesDeep) {
  Boxed<Item> box;
  EXPECT_EQ(box.get(), Item{});
  const Item& seen = box;
  EXPECT_EQ(seen, Item{});

  box.edit().name = "a";
  Boxed<Item> copy = box;
  copy = Item{"b"};
  EXPECT_EQ(box->name, "a");
  EXPECT_EQ(copy->name, "b");
  box = {};
  EXPECT_EQ(box, Item{});
  box.reset();
  EXPECT_EQ(box, Boxed<Item>());
}

TEST(SlimText, ReadsAsItsTextAndCopiesDeep) {
  SlimText t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t, "");
  EXPECT_EQ(std::string(t), "");
  EXPECT_STREQ(t.data(), "");

  t = std::string("контакт-7");
  // The size counts bytes, not letters: in UTF-8 the seven Cyrillic letters take 14 and "-7" takes
  // 2, giving 16.
  EXPECT_EQ(t.size(), std::string("контакт-7").size());
  EXPECT_EQ(t, "контакт-7");
  EXPECT_EQ(t, std::string("контакт-7"));
  EXPECT_EQ(t, std::string_view("контакт-7"));
  const std::string as_string = t;
  const std::string_view as_view = t;
  EXPECT_EQ(as_string, as_view);

  SlimText copy = t;
  copy = "other";
  EXPECT_EQ(t, "контакт-7") << "copies are deep";
  // 'o' is 0x6F and the Cyrillic text starts with 0xD0 in UTF-8, so this order holds only if bytes
  // compare as unsigned.
  EXPECT_LT(copy, t);
  SlimText moved = std::move(copy);
  EXPECT_EQ(moved, "other");
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a move leaves it empty
  const SlimText& same = moved;
  // Freeing the old text before copying the new would lose it here, as both are the same object.
  moved = same;
  EXPECT_EQ(moved, "other") << "assigning itself keeps the text";

  // The explicit length is needed because a string built from the bare literal would stop at the
  // zero byte.
  const std::string with_zero("a\0b", 3);
  t = with_zero;
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.str(), with_zero);
  t = "";
  EXPECT_TRUE(t.empty()) << "an empty text takes no storage";
  t = "x";
  t.clear();
  EXPECT_EQ(t, SlimText());
}

}  // namespace
}  // namespace zelvo
