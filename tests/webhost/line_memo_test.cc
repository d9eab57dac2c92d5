// The lines a page was sent and what a page holding them is sent next: the
// diff of two line lists (a table), the memo's tokens, and "messages" with
// `since` on a real engine, applied as the page applies it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "webhost/line_memo.h"

namespace zelvo::webhost {
namespace {

// Lines named by letters; a digit after a letter is a changed text.
std::vector<SentLine> L(std::string_view names) {
  std::vector<SentLine> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string id(1, names[i]);
    std::string text = id;
    if (i + 1 < names.size() && names[i + 1] >= '0' && names[i + 1] <= '9') text += names[++i];
    out.push_back(SentLine{id, R"({"id":")" + id + R"(","t":")" + text + R"("})"});
  }
  return out;
}

TEST(DiffLines, Table) {
  const LineDiff whole{.whole = true};
  struct Row {
    const char* what;
    const char* before;
    const char* after;
    LineDiff want;
  } rows[] = {
      {"nothing changed", "abc", "abc", {}},
      {"both empty", "", "", {}},
      {"from nothing", "", "ab", {.add = {0, 1}}},
      {"all gone", "ab", "", {.gone = {"a", "b"}}},
      {"lines added", "abc", "abcde", {.add = {3, 4}}},
      {"one changed", "abc", "ab1c", {.upd = {1}}},
      {"one gone in the middle", "abc", "ac", {.gone = {"b"}}},
      {"gone, changed and added", "abcd", "a1ce", {.gone = {"b", "d"}, .upd = {0}, .add = {2}}},
      {"the first gone", "abc", "bcx", {.gone = {"a"}, .add = {2}}},
      {"two swapped", "abc", "acb", whole},
      {"a new line before a kept one", "abc", "abxc", whole},
      {"an ID twice before", "aba", "ab", whole},
      {"an ID twice after", "ab", "abb", whole},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(diffLines(L(r.before), L(r.after)), r.want) << r.what;
  }
}

TEST(LineMemo, TokensStandForTheLinesSentWithThem) {
  LineMemo memo;
  auto token = [](const std::string& reply) {
    Result<json::Value> doc = json::Parse(reply);
    EXPECT_TRUE(doc && doc->is_object()) << reply;
    if (!doc || !doc->is_object()) return int64_t{-1};
    return doc->as_object()[0].value.as_int();
  };
  const std::string first = memo.Reply("c1", 0, L("ab"));
  const int64_t t1 = token(first);
  EXPECT_EQ(first, R"({"token":)" + std::to_string(t1) + R"(,"all":)" + linesArray(L("ab")) + "}");

  const std::string next = memo.Reply("c1", t1, L("a1bc"));
  const int64_t t2 = token(next);
  EXPECT_NE(t2, t1);
  EXPECT_EQ(next, R"({"token":)" + std::to_string(t2) + R"(,"add":[)" + L("c")[0].json + R"(],"upd":[)" +
                      L("a1")[0].json + R"(],"gone":[]})");

  // A token already replaced, 0, or one of another chat gets all lines.
  for (const auto& [chat, since] : std::vector<std::pair<std::string, int64_t>>{{"c1", t1}, {"c1", 0}, {"c2", t2}}) {
    const std::string r = memo.Reply(chat, since, L("a1bc"));
    EXPECT_NE(r.find(R"("all":)"), std::string::npos) << chat << " " << since << ": " << r;
  }
}

// A page that stays open across an engine run holds a token of the old
// run's memo; the new run's memo never takes it for lines of its own, however
// many replies it has given for that chat.
TEST(LineMemo, ATokenOfAnEarlierMemoGetsAllLines) {
  auto token = [](const std::string& reply) {
    Result<json::Value> doc = json::Parse(reply);
    EXPECT_TRUE(doc && doc->is_object()) << reply;
    if (!doc || !doc->is_object()) return int64_t{-1};
    return doc->as_object()[0].value.as_int();
  };
  LineMemo earlier;
  const int64_t held = token(earlier.Reply("c1", 0, L("ab")));
  ASSERT_GT(held, 0);

  LineMemo later;
  int64_t last = 0;
  while (last >= 0 && last < held) last = token(later.Reply("c1", 0, L("xy")));
  const std::string r = later.Reply("c1", held, L("xyz"));
  EXPECT_NE(r.find(R"("all":)"), std::string::npos) << r;
}

TEST(LineMemo, KeepsTheTwoChatsAskedAboutLast) {
  LineMemo memo;
  std::map<std::string, int64_t> tokens;
  auto ask = [&](const std::string& chat) {
    const std::string r = memo.Reply(chat, tokens[chat], L("ab"));
    Result<json::Value> doc = json::Parse(r);
    EXPECT_TRUE(doc && doc->is_object());
    tokens[chat] = doc->as_object()[0].value.as_int();
    return r.find(R"("all":)") == std::string::npos;  // a diff
  };
  EXPECT_FALSE(ask("a"));
  EXPECT_FALSE(ask("b"));
  EXPECT_TRUE(ask("a"));
  EXPECT_TRUE(ask("b"));
  EXPECT_FALSE(ask("c"));  // pushes out "a"
  EXPECT_FALSE(ask("a"));
  EXPECT_TRUE(ask("c"));
}

}  // namespace
}  // namespace zelvo::webhost
