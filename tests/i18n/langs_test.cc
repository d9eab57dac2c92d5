/*
 * Pins how a list of locales is turned into one of the language codes, and what that set of codes
 * is. Pick is lenient about case, region and the Norwegian variants; IsLang is not.
 */
#include "i18n/langs.h"

#include <gtest/gtest.h>

namespace zelvo::i18n {
namespace {

// Only the part before "-" or "_" counts: "de_AT" gives de, "-ru" has an empty part, and "@" does
// not separate. With no match the answer is en.
TEST(Pick, TakesTheFirstLocaleThatNamesALanguage) {
  struct Case {
    std::vector<std::string> locales;
    std::string want;
  };
  const Case cases[] = {
      {{"pt-BR"}, "pt"},
      {{"nn-NO"}, "nb"},
      {{"no"}, "nb"},
      {{"zh-Hans", "de_AT"}, "de"},
      {{}, "en"},
      {{"EN-us"}, "en"},
      {{"RU"}, "ru"},
      {{"ru-"}, "ru"},
      {{"-ru"}, "en"},
      {{"zh", "ja-JP"}, "en"},
      {{"uk_UA", "ru_RU"}, "uk"},
      {{"be@latin"}, "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pick(c.locales), c.want) << (c.locales.empty() ? "(none)" : c.locales[0]);
  }
}

TEST(Langs, GivesAFreshListInCodeOrder) {
  std::vector<std::string> langs = Langs();
  ASSERT_EQ(langs.size(), 36u);
  EXPECT_EQ(langs.front(), "be");
  EXPECT_EQ(langs.back(), "uk");
  langs[0] = "xx";
  EXPECT_EQ(Langs()[0], "be") << "callers change only their copy";
}

TEST(IsLang, OnlyTheExactCodes) {
  EXPECT_TRUE(IsLang("ru"));
  EXPECT_TRUE(IsLang("nb"));
  EXPECT_FALSE(IsLang("RU"));
  EXPECT_FALSE(IsLang("no"));
  EXPECT_FALSE(IsLang("ru-RU"));
  EXPECT_FALSE(IsLang(""));
}

}  // namespace
}  // namespace zelvo::i18n
