/*
 * Checks how language files become tables: which entries are kept, what a missing or unusable file
 * leads to, and what is read and cached when. Files are supplied from memory for most tests, and
 * each test builds its own Tables because lookups are remembered. Russian is the base table, so
 * nearly all of these sets include a usable "ru" file; the last test shows that a lookup without
 * one ends the process.
 */
#include "i18n/tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "i18n/langs.h"
#include "i18n/memory_tables.h"

namespace zelvo::i18n {
namespace {

using test::MemoryTables;

// One key for each page family that is dropped, among keys of families that are kept.
const char kRu[] = R"({"err.core.decrypt":"не удалось расшифровать","ui.title":"Zelvo",
  "inv.open":"открыть","site.home":"главная","droid.wipe":"стереть","lbl.timer.300":"5 минут"})";

TEST(Tables, KeepOnlyTheFamiliesTheProgramWords) {
  Tables tables(MemoryTables({{"ru", kRu}}));
  const Table* ru = tables.Find("ru");
  ASSERT_NE(ru, nullptr);
  EXPECT_TRUE(ru->contains("err.core.decrypt"));
  EXPECT_TRUE(ru->contains("lbl.timer.300"));
  EXPECT_TRUE(ru->contains("droid.wipe"));
  EXPECT_FALSE(ru->contains("ui.title"));
  EXPECT_FALSE(ru->contains("inv.open"));
  EXPECT_FALSE(ru->contains("site.home"));
}

// A family is its prefix together with the dot, so "uix.a" and a bare "ui" are kept while
// "ui.leftD" is not.
TEST(Tables, EngineKeyLeavesOutPageOnlyFamilies) {
  EXPECT_TRUE(EngineKey("err.core.decrypt"));
  EXPECT_TRUE(EngineKey("uix.a"));
  EXPECT_TRUE(EngineKey("ui"));
  EXPECT_FALSE(EngineKey("ui.leftD"));
  EXPECT_FALSE(EngineKey("inv.title"));
  EXPECT_FALSE(EngineKey("site.x"));
}

// Outside Russian, each kind of unusable file gives a null table rather than an error, which lets
// rendering fall back.
TEST(Tables, ALanguageWithoutAUsableFileHasNoTable) {
  Tables tables(MemoryTables({{"ru", kRu},
                              {"en", R"({"err.core.decrypt":"couldn't decrypt"})"},
                              {"de", R"({"err.core.decrypt":)"},
                              {"fr", "[1,2]"},
                              {"it", ""}}));
  EXPECT_NE(tables.Find("ru"), nullptr);
  EXPECT_NE(tables.Find("en"), nullptr);
  EXPECT_EQ(tables.Find("de"), nullptr) << "does not parse";
  EXPECT_EQ(tables.Find("fr"), nullptr) << "not an object";
  EXPECT_EQ(tables.Find("it"), nullptr) << "empty";
  EXPECT_EQ(tables.Find("pl"), nullptr) << "no file";
  EXPECT_EQ(tables.Find("zh"), nullptr) << "not one of the 36";
  EXPECT_EQ(tables.Find("en"), tables.Find("en")) << "parsed once, then the same table";
}

TEST(Tables, ReadEveryFileOnceAndRememberOnlyTheLanguages) {
  int reads = 0;
  // The counter is captured by reference, so copies of the reader add to the same count; it is
  // declared before the tables and outlives them.
  TableReader counting = [&reads, inner = MemoryTables({{"ru", kRu}})](std::string_view name) {
    ++reads;
    return inner(name);
  };
  Tables tables(counting);
  EXPECT_EQ(reads, 0) << "nothing is read before the first lookup";
  tables.Find("ru");
  tables.Find("en");
  tables.Find("ru");
  // The 36 reads cover the whole set of languages, although only two were asked for and only "ru"
  // has a file.
  EXPECT_EQ(reads, 36);

  // Pages pass codes of their own; each would stay in the cache for good.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(tables.Find("x" + std::to_string(i)), nullptr);
  // The two are "ru" and "en": the missing English table is remembered as missing. Unknown codes
  // add nothing, so callers cannot make the cache grow beyond the 36 languages.
  EXPECT_EQ(tables.CachedCount(), 2u);
  for (std::string_view code : kLangCodes) tables.Find(code);
  EXPECT_EQ(tables.CachedCount(), 36u);
}

TEST(Tables, DuplicateKeysKeepTheLastEntry) {
  Tables tables(MemoryTables({{"ru", R"({"lbl.a":"first","lbl.a":"second"})"}}));
  EXPECT_EQ(tables.Find("ru")->at("lbl.a").as_string(), "second");
}

// Each entry of a table as compact JSON, for comparing tables.
std::map<std::string, std::string> entries(const Table& table) {
  // Serializing puts both sides in one form, so white space and escapes in the file do not count
  // as differences.
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : table) out.emplace(key, json::Serialize(value));
  return out;
}

// What the reduced table of `file` must hold: the file parsed whole, its
// page families dropped, a repeated key's last entry kept.
std::map<std::string, std::string> expectedEntries(std::string_view file) {
  // Reaches the expected result by a plain route, parsing everything and filtering afterwards, so
  // that it can be compared with what Tables builds from the same file.
  Result<json::Value> doc = json::Parse(file);
  EXPECT_TRUE(doc && doc->is_object()) << file;
  Table table;
  if (doc && doc->is_object()) {
    for (json::Member& m : doc->as_object()) {
      // Replaces an earlier entry of the same name: for "lbl.a" given as "first" and then
      // "second", "second" remains. The key is tested before the name is moved from.
      if (EngineKey(m.name)) table.insert_or_assign(std::move(m.name), std::move(m.value));
    }
  }
  return entries(table);
}

TEST(Tables, AReducedTableHoldsEachKeptEntryAsTheFileHasIt) {
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"white space and a byte order mark",
       "\xEF\xBB\xBF \n{ \"ui.a\" : \"x\" ,\n\t\"err.a\"\r\n:\n\"one\" , \"lbl.b\":\"two\"\n}\n "},
      {"a page key last, after kept ones", R"({"err.a":"1","lbl.b":"2","site.c":"3"})"},
      {"only page keys", R"({"ui.a":"1","inv.b":{"one":"x","other":"y"}})"},
      {"no members", "{}"},
      {"escaped names, one of them a page key",
       R"({"err.\u0061":"a","\u0075i.hidden":"h","lbl.q\"uote":"q","err.\u00e9":"é"})"},
      {"escaped values", R"({"err.a":"line\nbreak \"quoted\" \\ \u00e9 \ud83d\ude00 <b>"})"},
      {"plural objects and other kinds of value",
       R"({"lbl.n":{ "one" : "{n} file", "other":"{n} files" },"lbl.z":[1, 2.5e3, null, true],"lbl.k":-7})"},
      {"repeated keys", R"({"lbl.a":"first","ui.x":"-","lbl.a":"second"})"},
      {"invalid UTF-8 in a value", "{\"err.a\":\"bad \xC3\x28 byte\",\"err.b\":\"\xFF\"}"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (std::string_view code : kLangCodes) {
    Result<std::string> file = ReadEmbedded("i18n/" + std::string(code) + ".json");
    ASSERT_TRUE(file) << code;
    all.push_back({"an embedded table", std::move(*file)});
  }
  for (const Case& c : all) {
    // Each file is passed off as the Russian one, whatever its language, because the base table is
    // the one that must be present for a lookup to work.
    Tables tables(MemoryTables({{"ru", c.file}}));
    const Table* ru = tables.Find("ru");
    ASSERT_NE(ru, nullptr) << c.name;
    EXPECT_EQ(entries(*ru), expectedEntries(c.file)) << c.name;
  }
}

// An embedded file is found only by its full name with the "i18n/" folder, and only for codes that
// have one.
TEST(Tables, EmbeddedTablesHoldRussianAndEnglish) {
  const Table* ru = DefaultTables().Find("ru");
  ASSERT_NE(ru, nullptr);
  EXPECT_TRUE(ru->contains("err.core.decrypt"));
  EXPECT_TRUE(ru->contains("lbl.timer.300"));
  EXPECT_NE(DefaultTables().Find("en"), nullptr);
  EXPECT_TRUE(ReadEmbedded("i18n/ru.json"));
  EXPECT_FALSE(ReadEmbedded("i18n/zh.json"));
  EXPECT_FALSE(ReadEmbedded("ru.json"));
}

using TablesDeathTest = ::testing::Test;

// The lookup is for "en", which shows that any first use needs a good Russian table: in the first
// case the English file is usable and the process still stops.
TEST_F(TablesDeathTest, AMissingOrDamagedBaseTableStopsTheProcess) {
  // In this style the death test starts the test program afresh for the child instead of only
  // forking, which matters if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    TableReader read;
    const char* stderrMatches;
  };
  const Case cases[] = {
      {"missing", MemoryTables({{"en", "{}"}}), "i18n: ru\\.json: open i18n/ru\\.json: file does not exist"},
      {"damaged", MemoryTables({{"ru", R"({"err.x":)"}}), "i18n: ru\\.json: json: "},
      {"not an object", MemoryTables({{"ru", "[]"}}), "i18n: ru\\.json: json: want object, got array"},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process, so the tables are built inside it. The expected text
    // is a regular expression, hence the escaped dots, and has to match what the child writes to
    // stderr.
    EXPECT_DEATH(
        {
          Tables tables(c.read);
          tables.Find("en");
        },
        c.stderrMatches)
        << c.name;
  }
}

}  // namespace
}  // namespace zelvo::i18n
