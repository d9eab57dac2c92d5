/*
 * Checks Text, a value of a key k, named parameters p and nested texts s. The first tests build
 * values with T and Sub and look at the fields; the JSON tests send them through json::Encode and
 * json::Decode, comparing exact strings where the written form matters. For the depth limit, chain
 * builds a known nesting and depthOf counts what is left after the trip.
 */
#include "i18n/text.h"

#include <gtest/gtest.h>

namespace zelvo::i18n {
namespace {

// A chain of `levels` texts, each nested under "in" of the one above.
Text chain(int levels) {
  // Built from the inside out: chain(2) is a leaf under two levels, so depthOf gives back the
  // argument, and chain(0) is the bare leaf.
  Text t = T("leaf");
  for (int i = 0; i < levels; ++i) t = T("level").Sub("in", t);
  return t;
}

int depthOf(const Text& t) {
  int depth = 0;
  // Counts the "in" links, not the texts. contains has to come before at, which throws for a
  // missing name.
  for (const Text* at = &t; at->s.contains("in"); at = &at->s.at("in")) ++depth;
  return depth;
}

TEST(Text, TBuildsParametersFromPairs) {
  Text bare = T("err.core.decrypt");
  EXPECT_TRUE(bare.p.empty());
  EXPECT_EQ(json::Encode(bare), R"({"k":"err.core.decrypt"})");

  Text t = T("sys.grp.renamed", "who", "Anna", "group", "Chess", "who", "Olga");
  EXPECT_EQ(t.p, (std::map<std::string, std::string>{{"group", "Chess"}, {"who", "Olga"}}))
      << "a repeated name keeps its last value";
}

TEST(Text, SubCopiesAndLeavesTheReceiverAlone) {
  Text base = T("err.withCause", "cause", "boom");
  Text one = base.Sub("what", T("err.core.link"));
  EXPECT_TRUE(base.s.empty());
  EXPECT_EQ(one.s, (std::map<std::string, Text>{{"what", T("err.core.link")}}));
  EXPECT_EQ(one.p, base.p);

  Text two = one.Sub("what", T("err.core.decrypt"));
  EXPECT_EQ(two.s.at("what").k, "err.core.decrypt") << "a nested text of the same name is replaced";
  EXPECT_EQ(one.s.at("what").k, "err.core.link");
}

TEST(Text, IsZeroOnlyWithoutKeyParametersAndNestedTexts) {
  EXPECT_TRUE(Text{}.IsZero());
  EXPECT_FALSE(T("k.x").IsZero());
  // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
  EXPECT_FALSE((Text{"", {{"n", "1"}}, {}}.IsZero()));
  // The nested text is itself zero, yet its entry in s counts.
  EXPECT_FALSE(Text{}.Sub("a", Text{}).IsZero());
}

TEST(TextJson, WritesKeyAlwaysAndLeavesOutEmptyMaps) {
  Text t = T("sys.timer.set", "who", "Anna").Sub("time", T("lbl.timer.300"));
  EXPECT_EQ(json::Encode(t), R"({"k":"sys.timer.set","p":{"who":"Anna"},"s":{"time":{"k":"lbl.timer.300"}}})");
  EXPECT_EQ(json::Encode(Text{}), R"({"k":""})");
  EXPECT_EQ(json::Decode<Text>(json::Encode(t)).value(), t);
}

TEST(TextJson, ReadsLikeARecord) {
  struct Case {
    const char* name;
    const char* json;
    Text want;
  };
  const Case cases[] = {
      {"names without regard to case", R"({"K":"a.b","P":{"n":"2"}})", T("a.b", "n", "2")},
      {"unknown members ignored", R"({"k":"a.b","x":[1,{}]})", T("a.b")},
      {"null members read as empty", R"({"k":null,"p":null,"s":null})", Text{}},
      {"a later member replaces an earlier one", R"({"k":"a.b","k":"c.d"})", T("c.d")},
      {"nested texts", R"({"k":"a.b","s":{"x":{"k":"c.d","p":{"v":"1"}}}})", T("a.b").Sub("x", T("c.d", "v", "1"))},
      {"null is the empty text", "null", Text{}},
  };
  for (const Case& c : cases) {
    Result<Text> got = json::Decode<Text>(c.json);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(TextJson, RefusesWrongTypes) {
  struct Case {
    const char* json;
    const char* field;
  };
  const Case cases[] = {
      {R"({"k":5})", "\"k\""},
      {R"({"k":"a.b","p":{"n":2}})", "\"p\""},
      {R"({"k":"a.b","s":{"x":"text"}})", "\"s\""},
      {R"({"k":"a.b","s":[]})", "\"s\""},
  };
  for (const Case& c : cases) {
    Result<Text> got = json::Decode<Text>(c.json);
    ASSERT_FALSE(got) << c.json;
    // The message has to name the outer member: for {"p":{"n":2}} that is "p", though the wrong
    // value sits at n.
    EXPECT_NE(got.error().Message().find(c.field), std::string::npos) << got.error().Message();
  }
  EXPECT_FALSE(json::Decode<Text>(R"("a.b")"));
}

TEST(TextJson, BoundsNestingWhenReadingAndWriting) {
  Result<Text> deepest = json::Decode<Text>(json::Encode(chain(kMaxTextDepth)));
  ASSERT_TRUE(deepest) << deepest.error().Message();
  EXPECT_EQ(depthOf(*deepest), kMaxTextDepth);

  // A record that a peer built by hand one level deeper is refused.
  std::string tooDeep = R"({"k":"leaf"})";
  // The <= makes kMaxTextDepth + 1 wraps, one link too many. The string is built by hand because
  // Encode would cut such a chain down to the limit.
  for (int i = 0; i <= kMaxTextDepth; ++i) tooDeep = R"({"k":"level","s":{"in":)" + tooDeep + "}}";
  Result<Text> refused = json::Decode<Text>(tooDeep);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("nested deeper"), std::string::npos) << refused.error().Message();

  // What we write we can read again: deeper texts are left out.
  Result<Text> cut = json::Decode<Text>(json::Encode(chain(kMaxTextDepth + 5)));
  ASSERT_TRUE(cut) << cut.error().Message();
  // Equality shows that just the excess goes: of kMaxTextDepth + 5 links, kMaxTextDepth stay.
  EXPECT_EQ(depthOf(*cut), kMaxTextDepth);
}

TEST(TextJson, ServesAsAFieldOfRecords) {
  struct Line {
    std::string sys;
    Text sysk;
    static constexpr auto JsonFields() {
      return std::tuple{json::F("sys", &Line::sys, json::kOmitEmpty), json::F("sysk", &Line::sysk, json::kOmitEmpty)};
    }
  };
  // kOmitEmpty drops a zero Text whole; encoded by itself it would still give {"k":""}.
  EXPECT_EQ(json::Encode(Line{"x", {}}), R"({"sys":"x"})");
  Line line{"", T("sys.grp.left.me")};
  EXPECT_EQ(json::Encode(line), R"({"sysk":{"k":"sys.grp.left.me"}})");
  EXPECT_EQ(json::Decode<Line>(json::Encode(line))->sysk, line.sysk);
}

}  // namespace
}  // namespace zelvo::i18n
