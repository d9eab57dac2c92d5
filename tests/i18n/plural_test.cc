/*
 * Compares PluralForm with recorded CLDR answers for each language code, then with hand-picked
 * numbers at the borders of the rules.
 */
#include "i18n/plural.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "base/json_value.h"
#include "i18n/langs.h"

namespace zelvo::i18n {
namespace {

// Known answers from an independent implementation (ICU through node's
// Intl.PluralRules, written by tools/i18n/plural_vectors.mjs).
json::Value loadVectors() {
  // The path is relative, so the test depends on the working directory it is started in. A file
  // that cannot be opened leaves the text empty.
  std::ifstream in("tests/data/i18n-plural-vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  Result<json::Value> doc = json::Parse(text.str());
  EXPECT_TRUE(doc) << "tests/data/i18n-plural-vectors.json: " << (doc ? "" : doc.error().Message());
  return doc ? *doc : json::Value();
}

// Returns a pointer into `object`, valid only while that value lives, or null if the name is
// absent.
const json::Value* member(const json::Value& object, std::string_view name) {
  for (const json::Member& m : object.as_object()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

TEST(PluralForm, AgreesWithCldrInEveryLanguage) {
  json::Value vectors = loadVectors();
  ASSERT_TRUE(vectors.is_object());
  const json::Value::Array& numbers = member(vectors, "numbers")->as_array();
  const json::Value& forms = *member(vectors, "forms");
  for (std::string_view lang : kLangCodes) {
    const json::Value* want = member(forms, lang);
    ASSERT_NE(want, nullptr) << lang;
    // The forms are matched to the numbers by position, so the lengths must agree before the loop
    // indexes both.
    ASSERT_EQ(want->as_array().size(), numbers.size()) << lang;
    for (size_t i = 0; i < numbers.size(); ++i) {
      int64_t n = numbers[i].as_int();
      const std::string& form = want->as_array()[i].as_string();
      EXPECT_EQ(PluralForm(lang, n), form) << lang << " " << n;
      EXPECT_EQ(PluralForm(lang, -n), form) << lang << " " << -n << " counts as its magnitude";
    }
  }
}

TEST(PluralForm, EdgeCases) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string_view lang;
    int64_t n;
    std::string_view want;
  };
  // Examples of the borders: Russian 111 ends in 1 but also in 11, so it is "many", while -21
  // counts as 21 and is "one". Romanian 101 leaves 1 modulo 100, which is "few". For INT64_MIN the
  // last digits 08 decide, giving Romanian "few" and Russian "many".
  const Case cases[] = {
      {"lv", 0, "zero"},     {"mt", 0, "few"},        {"fr", 0, "one"},    {"it", 0, "other"},
      {"pt", 1000000, "many"}, {"ru", -21, "one"},    {"ro", 101, "few"},  {"ru", 22, "few"},
      {"ru", 111, "many"},   {"lv", 11, "zero"},
      // |INT64_MIN| = 9223372036854775808 does not fit int64; it ends in 08.
      {"ru", kMin, "many"},  {"lv", kMin, "other"},  {"sl", kMin, "other"}, {"ro", kMin, "few"},
      {"ru", kMax, "many"},  {"en", kMin, "other"},   {"ca", kMin, "other"},
      // Codes outside the 36: "one" for 1, else "other".
      {"zh", 1, "one"},      {"zh", 2, "other"},      {"", 1, "one"},      {"pt-BR", 0, "other"},
      {"rus", 21, "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(PluralForm(c.lang, c.n), c.want) << c.lang << " " << c.n;
}

}  // namespace
}  // namespace zelvo::i18n
