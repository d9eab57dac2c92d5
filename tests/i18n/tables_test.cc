#include "i18n/tables.h"

#include <gtest/gtest.h>

#include "i18n/langs.h"
#include "i18n/memory_tables.h"

namespace zelvo::i18n {
namespace {

using test::MemoryTables;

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

TEST(Tables, EngineKeyLeavesOutPageOnlyFamilies) {
  EXPECT_TRUE(EngineKey("err.core.decrypt"));
  EXPECT_TRUE(EngineKey("uix.a"));
  EXPECT_TRUE(EngineKey("ui"));
  EXPECT_FALSE(EngineKey("ui.leftD"));
  EXPECT_FALSE(EngineKey("inv.title"));
  EXPECT_FALSE(EngineKey("site.x"));
}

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
  TableReader counting = [&reads, inner = MemoryTables({{"ru", kRu}})](std::string_view name) {
    ++reads;
    return inner(name);
  };
  Tables tables(counting);
  EXPECT_EQ(reads, 0) << "nothing is read before the first lookup";
  tables.Find("ru");
  tables.Find("en");
  tables.Find("ru");
  EXPECT_EQ(reads, 36);

  // Pages pass codes of their own; each would stay in the cache for good.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(tables.Find("x" + std::to_string(i)), nullptr);
  EXPECT_EQ(tables.CachedCount(), 2u);
  for (std::string_view code : kLangCodes) tables.Find(code);
  EXPECT_EQ(tables.CachedCount(), 36u);
}

TEST(Tables, DuplicateKeysKeepTheLastEntry) {
  Tables tables(MemoryTables({{"ru", R"({"lbl.a":"first","lbl.a":"second"})"}}));
  EXPECT_EQ(tables.Find("ru")->at("lbl.a").as_string(), "second");
}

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

TEST_F(TablesDeathTest, AMissingOrDamagedBaseTableStopsTheProcess) {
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
