// Every table embedded in the program, through Render: each key the
// program's side keeps, in each language that has a table, with sample
// parameters (a plural entry with n = 0, 1, 2, 5, 21 and 1.5). Nothing may be
// empty, fall back to the key or keep a placeholder; the reduced copies hold
// the program's families only; and a damaged table of one language leaves
// that language in Russian and no other.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "i18n/langs.h"
#include "i18n/memory_tables.h"
#include "i18n/render.h"
#include "i18n/tables.h"

namespace zelvo::i18n {
namespace {

// The placeholder names of every template of a Russian entry: the names its
// key declares, since the Russian words use all of them.
std::set<std::string> placeholders(const json::Value& entry) {
  std::vector<std::string> templates;
  if (entry.is_string()) templates.push_back(entry.as_string());
  if (entry.is_object()) {
    for (const json::Member& m : entry.as_object()) {
      if (m.value.is_string()) templates.push_back(m.value.as_string());
    }
  }
  std::set<std::string> names;
  static const std::regex kPlaceholder(R"(\{([^{}]*)\})");
  for (const std::string& t : templates) {
    for (std::sregex_iterator it(t.begin(), t.end(), kPlaceholder), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

// The texts a key is worded with: one per sample number for a plural entry.
std::vector<Text> samples(const std::string& key, const json::Value& entry) {
  Text base{key, {}, {}};
  for (const std::string& name : placeholders(entry)) {
    if (name != "n") base.p[name] = "<" + name + ">";
  }
  if (!entry.is_object()) {
    if (placeholders(entry).contains("n")) base.p["n"] = "3";
    return {base};
  }
  std::vector<Text> out;
  for (const char* n : {"0", "1", "2", "5", "21", "1.5"}) {
    Text t = base;
    t.p["n"] = n;
    out.push_back(t);
  }
  return out;
}

std::vector<std::string> languagesWithTables() {
  std::vector<std::string> out;
  for (std::string_view code : kLangCodes) {
    if (HasLang(code)) out.emplace_back(code);
  }
  return out;
}

TEST(AllTables, RussianAndEnglishAreEmbedded) {
  std::vector<std::string> langs = languagesWithTables();
  EXPECT_NE(std::find(langs.begin(), langs.end(), "ru"), langs.end());
  EXPECT_NE(std::find(langs.begin(), langs.end(), "en"), langs.end());
}

TEST(AllTables, EveryKeyRendersInEveryLanguage) {
  const Table* ru = DefaultTables().Find("ru");
  ASSERT_NE(ru, nullptr);
  ASSERT_GT(ru->size(), 300u);
  for (const std::string& lang : languagesWithTables()) {
    const Table* table = DefaultTables().Find(lang);
    ASSERT_NE(table, nullptr) << lang;
    EXPECT_EQ(table->size(), ru->size()) << lang << ": the same keys as Russian";
    int failures = 0;
    for (const auto& [key, entry] : *ru) {
      EXPECT_TRUE(table->contains(key)) << lang << " lacks " << key;
      for (const Text& text : samples(key, entry)) {
        std::string out = Render(lang, text);
        bool bad = out.empty() || out == key;
        for (const auto& [name, value] : text.p) {
          if (out.find("{" + name + "}") != std::string::npos) bad = true;
          if (name != "n" && out.find(value) == std::string::npos) bad = true;
        }
        if (bad && ++failures <= 10) {
          auto n = text.p.find("n");
          ADD_FAILURE() << lang << ": " << key << (n == text.p.end() ? "" : " with n = " + n->second) << " → \"" << out << "\"";
        }
      }
    }
    EXPECT_EQ(failures, 0) << lang;
  }
}

TEST(AllTables, ReducedCopiesHoldNoPageKeys) {
  for (std::string_view lang : kLangCodes) {
    const Table* table = DefaultTables().Find(lang);
    if (table == nullptr) continue;
    for (const auto& [key, entry] : *table) {
      EXPECT_FALSE(key.starts_with("ui.") || key.starts_with("inv.") || key.starts_with("site.")) << lang << ": " << key;
    }
  }
  const Table* ru = DefaultTables().Find("ru");
  ASSERT_NE(ru, nullptr);
  EXPECT_TRUE(ru->contains("err.core.decrypt"));
  EXPECT_TRUE(ru->contains("lbl.timer.300"));
  // The full file does hold page keys: the reduction is what left them out.
  Result<std::string> file = ReadEmbedded("i18n/ru.json");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("\"ui."), std::string::npos);
}

// The embedded files, with the table of `damaged` cut short.
TableReader withDamaged(std::string damaged) {
  return [damaged](std::string_view name) -> Result<std::string> {
    Result<std::string> file = ReadEmbedded(name);
    if (file && name == "i18n/" + damaged + ".json") return file->substr(0, file->size() / 2);
    return file;
  };
}

TEST(AllTables, ADamagedTableLeavesOnlyItsLanguageInRussian) {
  std::vector<std::string> langs = languagesWithTables();
  std::erase(langs, "ru");
  ASSERT_FALSE(langs.empty());
  const std::string damaged = langs.front();
  Tables tables(withDamaged(damaged));
  EXPECT_FALSE(HasLang(tables, damaged));
  const Table* ru = DefaultTables().Find("ru");
  ASSERT_NE(ru, nullptr);
  int differing = 0;
  for (const auto& [key, entry] : *ru) {
    for (const Text& text : samples(key, entry)) {
      EXPECT_EQ(Render(tables, damaged, text), Render(tables, "ru", text)) << damaged << ": " << key;
      for (size_t i = 1; i < langs.size(); ++i) {
        EXPECT_EQ(Render(tables, langs[i], text), Render(langs[i], text)) << langs[i] << ": " << key;
      }
      if (Render(damaged, text) != Render("ru", text)) ++differing;
    }
  }
  EXPECT_GT(differing, 300) << "the undamaged " << damaged << " table has words of its own";
}

}  // namespace
}  // namespace zelvo::i18n
