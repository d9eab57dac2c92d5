/*
 * Checks Render against a small set of tables held in memory, then against the embedded ones. A
 * text passes through three steps: a table is chosen by language with fallbacks, a plural entry is
 * narrowed to one form by n, and the placeholders are filled from parameters and nested texts.
 * Most tests are lists of cases run through one shared fixture, whose entries are shaped so that
 * the expected words show which table and form were used.
 */
#include "i18n/render.h"

#include <gtest/gtest.h>

#include "i18n/memory_tables.h"

namespace zelvo::i18n {
namespace {

// Built at the first call and shared by the tests that follow, so each table is parsed once. The
// tests must only read from it. Some entries are deliberately unusable in English and have a
// usable Russian twin, so a fallback is visible in the output.
Tables& fixture() {
  static Tables tables(test::MemoryTables({
      {"ru", R"json({
        "t.greet": "Привет, {name}",
        "t.onlyRu": "только по-русски",
        "t.count": {"one": "{n} штука", "few": "{n} штуки", "many": "{n} штук", "other": "{n} (other)"},
        "t.noOther": {"one": "one-ru", "few": "few-ru"},
        "t.wrap": "[{inner}]",
        "t.both": "{x}",
        "t.fill": "{n} и {name}",
        "t.deep": "<{in}>",
        "t.leaf": "лист",
        "t.braces": "a{b } {x{name} {unknown} {name}{",
        "t.open": "{name}, then {an open brace",
        "t.emptyPlural": "ru: empty plural elsewhere",
        "t.badPlural": "ru: bad plural elsewhere",
        "t.number": "ru: number elsewhere",
        "ui.hidden": "the program does not keep page texts"
      })json"},
      {"en", R"json({
        "t.greet": "Hello, {name}",
        "t.count": {"one": "{n} thing", "other": "{n} things"},
        "t.enOnly": "english only",
        "t.emptyPlural": {},
        "t.badPlural": {"one": "x", "other": 5},
        "t.number": 5,
        "t.leaf": "leaf",
        "t.wrap": "({inner})"
      })json"},
      {"de", R"({"t.greet": "Hallo, {name}", "t.leaf": "Blatt"})"},
      {"lv", R"({"t.count": {"zero": "{n} zero", "one": "{n} one", "other": "{n} other"}})"},
      {"fr", R"({"t.greet": "Bonjour, {name}")"},  // damaged: no closing brace
  }));
  return tables;
}

struct Case {
  const char* name;
  std::string lang;
  Text text;
  std::string want;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Render(fixture(), c.lang, c.text), c.want) << c.name;
}

// One of the 36 codes goes from its own table straight to Russian; a code outside them starts at
// English and then goes to Russian. So "pl", which has no file, greets in Russian although English
// has the key, while "zh" greets in English. An entry of an unusable kind counts as absent, and
// the key itself is the last resort.
TEST(Render, FallsBackToEnglishForForeignCodesThenToRussian) {
  check({
      {"own table", "de", T("t.greet", "name", "Anna"), "Hallo, Anna"},
      {"a code outside the 36 reads English", "zh", T("t.greet", "name", "Anna"), "Hello, Anna"},
      {"then Russian", "zh", T("t.onlyRu"), "только по-русски"},
      {"a key only Russian has", "de", T("t.onlyRu"), "только по-русски"},
      {"a language without a file", "pl", T("t.greet", "name", "A"), "Привет, A"},
      {"a damaged table", "fr", T("t.greet", "name", "A"), "Привет, A"},
      {"Russian looks only at Russian", "ru", T("t.enOnly"), "t.enOnly"},
      {"no English step for one of the 36", "de", T("t.enOnly"), "t.enOnly"},
      {"a key nobody has is the key", "en", T("t.none"), "t.none"},
      {"an empty plural entry", "en", T("t.emptyPlural"), "ru: empty plural elsewhere"},
      {"a plural entry with a non-string", "en", T("t.badPlural"), "ru: bad plural elsewhere"},
      {"an entry that is a number", "en", T("t.number"), "ru: number elsewhere"},
      {"page texts are not kept", "ru", T("ui.hidden"), "ui.hidden"},
  });
}

// A form is chosen by rule only if the whole of n is a decimal int64 with at most one sign;
// anything else takes "other". The text of n is inserted as given: "007" counts as 7, which is
// "many", and still prints as 007. In the "de" case the entry comes from Russian, so Russian rules
// make 22 "few"; German rules would have led to "other".
TEST(Render, ChoosesThePluralFormByN) {
  // Takes n as text, because the cases include values that no integer type could pass on.
  auto count = [](const char* n) { return T("t.count", "n", n); };
  check({
      {"1", "ru", count("1"), "1 штука"},
      {"21", "ru", count("21"), "21 штука"},
      {"22", "ru", count("22"), "22 штуки"},
      {"25", "ru", count("25"), "25 штук"},
      {"111", "ru", count("111"), "111 штук"},
      {"a sign", "ru", count("-21"), "-21 штука"},
      {"a plus sign", "ru", count("+1"), "+1 штука"},
      {"leading zeros", "ru", count("007"), "007 штук"},
      {"int64 max", "ru", count("9223372036854775807"), "9223372036854775807 штук"},
      {"int64 min", "ru", count("-9223372036854775808"), "-9223372036854775808 штук"},
      {"above int64", "ru", count("9223372036854775808"), "9223372036854775808 (other)"},
      {"below int64", "ru", count("-9223372036854775809"), "-9223372036854775809 (other)"},
      {"a fraction", "ru", count("2.5"), "2.5 (other)"},
      {"letters", "ru", count("abc"), "abc (other)"},
      {"empty", "ru", count(""), " (other)"},
      {"a leading blank", "ru", count(" 1"), " 1 (other)"},
      {"a trailing blank", "ru", count("1 "), "1  (other)"},
      {"two signs", "ru", count("+-1"), "+-1 (other)"},
      {"a sign alone", "ru", count("-"), "- (other)"},
      {"hexadecimal", "ru", count("0x10"), "0x10 (other)"},
      {"non-ASCII digits", "ru", count("١"), "١ (other)"},
      {"no n", "ru", T("t.count"), "{n} (other)"},
      {"English one", "en", count("1"), "1 thing"},
      {"English zero", "en", count("0"), "0 things"},
      {"Latvian zero", "lv", count("10"), "10 zero"},
      {"Latvian one", "lv", count("21"), "21 one"},
      {"rules of the table's language", "de", count("22"), "22 штуки"},
      {"a missing form takes other, else the first name", "ru", T("t.noOther", "n", "5"), "few-ru"},
      {"a present form", "ru", T("t.noOther", "n", "1"), "one-ru"},
  });
}

// The template is read once from left to right. A name cannot contain an opening brace, so in
// "{x{name}" the "{x" is kept as it stands and "{name}" is filled. Whatever is inserted is not
// read again, so a user's name of "{x}" cannot pull in another parameter.
TEST(Render, FillsPlaceholdersInOnePass) {
  check({
      {"unmatched braces stay", "ru", T("t.braces", "name", "N"), "a{b } {xN {unknown} N{"},
      {"a brace that no brace closes", "ru", T("t.open", "name", "N"), "N, then {an open brace"},
      {"a parameter and a nested text", "ru", T("t.fill", "n", "3").Sub("name", T("t.leaf")), "3 и лист"},
      {"parameters beat nested texts", "ru", T("t.both", "x", "param").Sub("x", T("t.leaf")), "param"},
      {"nested texts in the same language", "de", T("t.wrap").Sub("inner", T("t.leaf")), "[Blatt]"},
      {"nested texts in English", "zh", T("t.wrap").Sub("inner", T("t.leaf")), "(leaf)"},
      {"inserted values are not scanned", "ru", T("t.greet", "name", "{name}"), "Привет, {name}"},
      {"nor are nested words", "ru", T("t.wrap", "x", "X").Sub("inner", T("t.greet", "name", "{x}")),
       "[Привет, {x}]"},
      {"a nested text without words is its key", "ru", T("t.wrap").Sub("inner", T("t.missing")), "[t.missing]"},
  });
}

// The outermost text is level 0, and a text at level kMaxTextDepth is still worded, but its own
// nested texts are not filled. That makes kMaxTextDepth + 1 worded levels: with a limit of 2, the
// six wrappers would give "<<<{in}>>>".
TEST(Render, StopsFillingNestedTextsBeyondTheDepthLimit) {
  Text t = T("t.leaf");
  for (int i = 0; i < kMaxTextDepth + 4; ++i) t = T("t.deep").Sub("in", t);
  std::string levels(kMaxTextDepth + 1, '<');
  std::string closes(kMaxTextDepth + 1, '>');
  EXPECT_EQ(Render(fixture(), "ru", t), levels + "{in}" + closes);

  // Exactly kMaxTextDepth wrappers put the leaf on the last worded level, so it still appears;
  // with a limit of 2 this is "<<лист>>".
  Text exact = T("t.leaf");
  for (int i = 0; i < kMaxTextDepth; ++i) exact = T("t.deep").Sub("in", exact);
  EXPECT_EQ(Render(fixture(), "ru", exact), std::string(kMaxTextDepth, '<') + "лист" + std::string(kMaxTextDepth, '>'));
}

// Has asks the Russian table, so a key that only English holds is not there. HasLang asks for a
// table of that very language: "zh" has none, even though Render serves it from English.
TEST(Render, HasAndHasLang) {
  EXPECT_TRUE(Has(fixture(), "t.onlyRu"));
  EXPECT_FALSE(Has(fixture(), "t.enOnly"));
  EXPECT_FALSE(Has(fixture(), "ui.hidden"));
  EXPECT_TRUE(HasLang(fixture(), "ru"));
  EXPECT_TRUE(HasLang(fixture(), "de"));
  EXPECT_FALSE(HasLang(fixture(), "fr")) << "damaged";
  EXPECT_FALSE(HasLang(fixture(), "pl")) << "no file";
  EXPECT_FALSE(HasLang(fixture(), "zh"));
}

TEST(Render, TheEmbeddedTables) {
  EXPECT_EQ(Render("ru", T("err.core.decrypt")), "не удалось расшифровать");
  EXPECT_EQ(Render("en", T("err.core.decrypt")), "couldn't decrypt");
  EXPECT_EQ(Render("zh", T("err.core.decrypt")), "couldn't decrypt");
  // The German expectation is read from the table itself, so this holds whether or not a German
  // table is there.
  const Table* de = DefaultTables().Find("de");
  EXPECT_EQ(Render("de", T("err.core.decrypt")), de ? de->at("err.core.decrypt").as_string() : "не удалось расшифровать")
      << "German words once written, else Russian";
  // The duration is a nested text, worded in the same language as the sentence around it.
  EXPECT_EQ(Render("ru", T("sys.timer.set.me").Sub("time", T("lbl.timer.86400"))),
            "Вы включили исчезающие сообщения: 1 день");
  // Only n selects the form; min and sec are inserted as they are, so the caller has to pad the
  // seconds to "07".
  EXPECT_EQ(Render("en", T("sys.gcall.done", "min", "3", "sec", "07", "n", "1").Sub("kind", T("lbl.gcall.video"))),
            "Group video call · 3:07 · 1 participant");
  EXPECT_EQ(Render("ru", T("err.someOld", "n", "3")),
            "3 участника со старой версией Zelvo — для них это изменится после обновления");
  EXPECT_TRUE(Has("lbl.timer.300"));
  EXPECT_FALSE(Has("lbl.timer.45"));
  EXPECT_TRUE(HasLang("en"));
  EXPECT_FALSE(HasLang("zh"));
}

}  // namespace
}  // namespace zelvo::i18n
