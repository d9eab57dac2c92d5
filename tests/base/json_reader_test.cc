// The direct reader (json::ReadDirect, Decode's first pass) against the tree
// (Parse, then ReadValue): on every text both must accept alike and read
// the same value, so that Decode gives the same answer whichever pass
// settles it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/json.h"

namespace zelvo::json {
namespace {

enum class Color : int32_t { kNone = 0, kRed = 1 };

struct Leaf {
  std::string name;
  int32_t n = 7;  // not zero: a repeated member must start again from the default
  bool operator==(const Leaf&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &Leaf::name), F("n", &Leaf::n, kOmitEmpty)};
  }
};

// Rarely set fields kept out of line in one holder of a Tree.
struct Held {
  std::map<std::string, int64_t> marks;
  std::vector<int64_t> picks;
  bool operator==(const Held&) const = default;
};

struct Branch {
  Leaf leaf;
  std::vector<Leaf> leaves;
  static constexpr auto JsonFields() { return std::tuple{F("leaf", &Branch::leaf), F("leaves", &Branch::leaves)}; }
};

// Every kind of value the codec reads, under names that differ in case only
// (an exact match must win) and names that need escaping.
struct Tree {
  bool flag = false;
  int64_t big = 0;
  uint64_t huge = 0;
  int32_t narrow = 0;
  uint8_t byte = 0;
  Color color = Color::kNone;
  std::string text;
  std::string Text;
  std::string odd;
  Bytes std_bytes;
  Bytes url_bytes;
  Secret secret;
  std::optional<Leaf> opt;
  std::optional<int64_t> opt_int;
  std::vector<Leaf> list;
  std::vector<std::vector<int64_t>> grid;
  std::map<std::string, int64_t> by_name;
  std::map<int64_t, bool> by_int;
  RawJson raw;
  OptionalBox<Leaf> box;
  Boxed<std::string> boxed;
  std::map<std::string, std::vector<std::string>> lists;
  Boxed<Held> held;
  Branch branch;

  static constexpr auto JsonFields() {
    return std::tuple{F("flag", &Tree::flag),
                      F("big", &Tree::big),
                      F("huge", &Tree::huge),
                      F("narrow", &Tree::narrow),
                      F("byte", &Tree::byte),
                      F("color", &Tree::color),
                      F("text", &Tree::text),
                      F("Text", &Tree::Text),
                      F("o<d", &Tree::odd),
                      F("std", &Tree::std_bytes),
                      F("url", &Tree::url_bytes, kUrlBase64),
                      F("secret", &Tree::secret),
                      F("opt", &Tree::opt),
                      F("optInt", &Tree::opt_int),
                      F("list", &Tree::list, kNullWhenEmpty),
                      F("grid", &Tree::grid),
                      F("byName", &Tree::by_name),
                      F("byInt", &Tree::by_int),
                      F("raw", &Tree::raw, kOmitEmpty),
                      F("box", &Tree::box, kOmitEmpty),
                      F("boxed", &Tree::boxed, kOmitEmpty),
                      F("lists", &Tree::lists, kOmitEmpty),
                      F("marks", &Tree::held, &Held::marks, kOmitEmpty),
                      F("picks", &Tree::held, &Held::picks),
                      F("branch", &Tree::branch)};
  }
};

// Both readings of `text`: whether each accepted it, and what each read.
void ExpectSameReading(const std::string& text) {
  Tree direct;
  const bool direct_ok = ReadDirect(text, direct);
  Tree tree;
  Result<Value> doc = Parse(text);
  const bool tree_ok = doc && ReadValue(*doc, tree);
  ASSERT_EQ(direct_ok, tree_ok) << "text: " << text;
  if (direct_ok) {
    EXPECT_EQ(Encode(direct), Encode(tree)) << "text: " << text;
  }
}

TEST(JsonReadDirect, AgreesWithTheTreeOnEdgeCases) {
  const std::vector<std::string> cases = {
      "", "null", "{}", " {} ", "\xef\xbb\xbf{}", "[]", "{} x", "{}}", "{",
      R"({"big":1,"BIG":2})", R"({"BIG":2,"big":1})", R"({"text":"a","TEXT":"b","Text":"c"})",
      R"({"tExt":"only a case variant"})", R"({"o\u003cd":"escaped name","\u0062ig":5})",
      R"({"o<d":"plain"})", "{\"te\xffxt\":1}",
      R"({"branch":{"leaf":{"name":"a","n":1},"leaf":{"name":"b"}}})",
      R"({"opt":{"name":"a","n":3},"OPT":{"name":"b"}})", R"({"box":{"n":1},"box":{}})",
      R"({"opt":null,"optInt":null,"list":null,"grid":null,"byName":null,"raw":null,"box":null,"boxed":null})",
      R"({"flag":null,"big":null,"text":null,"std":null,"branch":null,"color":null})",
      R"({"grid":[[1,2],[],null,[3]],"list":[{"name":"x"},null,{}]})",
      R"({"byName":{"a":1,"a":2,"b":null},"byInt":{"-3":true,"10":false}})", R"({"byInt":{"x":true}})",
      R"({"byInt":{"01":true}})", R"({"lists":{"k":["a","b"],"e":[]}})", R"({"lists":{}})",
      R"({"raw":{"x":[1,2.50e3,"<"]},"raw":[true]})", R"({"boxed":""})", R"({"boxed":"x"})",
      R"({"marks":{"a":1},"picks":[2]})", R"({"marks":{"a":1},"MARKS":{}})", R"({"picks":[1],"picks":null})",
      R"({"marks":null,"picks":[]})", R"({"marks":{"a":"x"}})", R"({"picks":[1,"x"]})",
      R"({"big":9223372036854775807,"huge":18446744073709551615,"narrow":-2147483648,"byte":255})",
      R"({"big":9223372036854775808})", R"({"huge":-1})", R"({"narrow":2147483648})", R"({"byte":256})",
      R"({"big":1.0})", R"({"big":1e2})", R"({"big":-0})", R"({"big":01})", R"({"big":-})", R"({"big":"1"})",
      R"({"color":1})", R"({"color":"red"})", R"({"flag":true,"flag":false})", R"({"flag":1})",
      R"({"flag":tru})", R"({"flag":nul})",
      R"({"std":"+/8A","url":"-_8","secret":"AAEC"})", R"({"std":"-_8"})", R"({"url":"+/8A"})",
      R"({"std":"!!"})", R"({"std":"\u002b/8A"})", R"({"std":5})",
      "{\"text\":\"a\xff\xc3\"}", R"({"text":"\u00e9\ud83d\ude00\n"})", R"({"text":"\ud83d"})",
      R"({"text":"\udc00"})", R"({"text":"\x"})", "{\"text\":\"a\x01\"}", R"({"text":"unterminated)",
      R"({"unknown":{"deep":[1,2,{"x":null}],"n":1e400}})", R"({"unknown":[1,]})", R"({"unknown":"\ud83d"})",
      R"({"unknown":1,})", R"({,"big":1})", R"({"big" 1})", R"({"big":1 "text":"a"})", R"({1:2})",
      R"({"list":{}})", R"({"list":[1]})", R"({"opt":[]})", R"({"branch":[]})", R"({"byName":[]})",
      R"({"grid":[[1,],[2]]})", R"({"grid":[[1] [2]]})", "[1]", "\"text\"", "5",
  };
  for (const std::string& c : cases) ExpectSameReading(c);
}

TEST(JsonReadDirect, AgreesWithTheTreeOnNesting) {
  for (int depth : {kMaxDepth - 2, kMaxDepth - 1, kMaxDepth, kMaxDepth + 1}) {
    // Inside an unknown member, inside a raw member and inside nested lists.
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    ExpectSameReading("{\"unknown\":" + arrays + "}");
    ExpectSameReading("{\"raw\":" + arrays + "}");
    ExpectSameReading("{\"grid\":" + arrays + "}");
  }
  ExpectSameReading("{\"unknown\":" + std::string(100'000, '[') + "}");
}

// Documents shaped like a Tree: known names (in any case), unknown ones and
// values of the right type mostly, then the same with one byte changed, cut
// short or doubled.
class RandomTree {
 public:
  explicit RandomTree(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string out = "{";
    const size_t members = pick(8);
    for (size_t i = 0; i < members; ++i) {
      if (i) out += ',';
      member(out);
    }
    return out + "}";
  }

  std::string Mutated(std::string doc) {
    const size_t at = pick(doc.size());
    switch (pick(4)) {
      case 0: doc[at] = "{}[]\",:0-e.\\ anul\xff"[pick(18)]; break;
      case 1: doc.erase(at, 1); break;
      case 2: doc.resize(at); break;
      default: doc.insert(at, 1, doc[at]); break;
    }
    return doc;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  template <size_t N>
  const char* any(const char* const (&options)[N]) {
    return options[pick(N)];
  }

  void member(std::string& out) {
    static const char* const kNames[] = {"flag", "big", "huge", "narrow", "byte", "color", "text", "Text",
                                         "TEXT", "o<d", "o\\u003cd", "std", "url", "secret", "opt", "optInt",
                                         "list", "grid", "byName", "byInt", "raw", "box", "boxed", "lists",
                                         "branch", "BIG", "Branch", "other", "\\u0062ig", "marks", "picks"};
    std::string name = any(kNames);
    out += "\"" + name + "\":";
    static const char* const kScalars[] = {"null", "true", "false", "0", "-1", "255", "256", "2147483648",
                                           "9223372036854775808", "18446744073709551615", "1.5", "-0", "1e3",
                                           "\"\"", "\"a\"", "\"AAEC\"", "\"-_8\"", "\"+/8A\"", "\"\\u00e9\"",
                                           "\"\\ud83d\\ude00\"", "\"\xff\"", "\"\\n\""};
    static const char* const kLeaves[] = {"{\"name\":\"a\"}", "{\"name\":\"b\",\"n\":0}", "{\"N\":3}", "{}",
                                          "null", "{\"name\":1}", "{\"leaf\":{}}"};
    if (name == "list" || name == "opt" || name == "box") {
      if (name != "list") {
        out += any(kLeaves);
        return;
      }
      out += '[';
      const size_t n = pick(4);
      for (size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + any(kLeaves);
      out += ']';
    } else if (name == "branch" || name == "Branch") {
      out += std::string("{\"leaf\":") + any(kLeaves) + ",\"leaves\":[" + any(kLeaves) + "]}";
    } else if (name == "grid" || name == "picks") {
      out += std::string("[[") + any(kScalars) + "],[]," + any(kScalars) + "]";
    } else if (name == "byName" || name == "byInt" || name == "lists" || name == "marks") {
      static const char* const kKeys[] = {"a", "1", "-2", "x", "01"};
      out += std::string("{\"") + any(kKeys) + "\":" + any(kScalars) + ",\"" + any(kKeys) + "\":[" +
             any(kScalars) + "]}";
    } else {
      out += any(kScalars);
    }
  }

  std::mt19937 rng_;
};

TEST(JsonReadDirect, AgreesWithTheTreeOnRandomDocuments) {
  RandomTree gen(26);
  for (int i = 0; i < 3000; ++i) {
    std::string doc = gen.Document();
    ExpectSameReading(doc);
    ExpectSameReading(gen.Mutated(doc));
    if (HasFatalFailure()) return;
  }
}

// Long lists are sized ahead from a count of their items: strings holding
// brackets, commas, quotes and backslashes, nested lists and records must
// not throw the count off, and texts that break off or go wrong late in a
// long list must read exactly as the tree reads them.
TEST(JsonReadDirect, AgreesWithTheTreeOnLongLists) {
  auto leaves = [](int n, const std::string& name) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      out += std::string(i ? "," : "") + "{\"name\":\"" + name + "\",\"n\":" + std::to_string(i) + "}";
    }
    return out + "]";
  };
  const std::string big_name(300, 'x');
  const std::string tricky = R"(a,]}[{\"\\,\\\"\u002c ],Ж)";
  std::vector<std::string> lists;
  for (int n : {7, 8, 9, 16, 17, 200}) {
    lists.push_back(leaves(n, "a"));
    lists.push_back(leaves(n, tricky));
  }
  // Large items first, then many tiny ones: the count is capped by what
  // the first items suggest, and the list must keep growing past it.
  std::string mixed = leaves(8, big_name);
  mixed.pop_back();
  for (int i = 0; i < 500; ++i) mixed += i % 3 ? ",{}" : ",null";
  lists.push_back(mixed + "]");
  // Items with lists of their own inside.
  std::string nested = "[";
  for (int i = 0; i < 30; ++i) nested += std::string(i ? "," : "") + "{\"name\":\"[1,2]\",\"leaf\":[[],[3,[4,5]]]}";
  lists.push_back(nested + "]");
  std::vector<std::string> texts;
  for (const std::string& list : lists) {
    texts.push_back("{\"list\":" + list + "}");
    texts.push_back("{\"branch\":{\"leaves\":" + list + "}}");
    texts.push_back("{\"list\":" + list.substr(0, list.size() - 1) + "}");  // the bracket lost
    texts.push_back("{\"list\":" + list.substr(0, list.size() * 2 / 3) + "}");  // cut short
    std::string late_fault = list;
    late_fault.insert(late_fault.size() - 1, ",1");  // a number where a record belongs
    texts.push_back("{\"list\":" + late_fault + "}");
  }
  // Tiny wrong items behind large ones, many more than the large ones.
  std::string hostile = leaves(8, big_name);
  hostile.pop_back();
  for (int i = 0; i < 2000; ++i) hostile += ",1";
  texts.push_back("{\"list\":" + hostile + "]}");
  hostile = leaves(8, big_name);
  hostile.pop_back();
  texts.push_back("{\"list\":" + hostile + std::string(3000, ',') + "{}]}");
  std::string grid = "{\"grid\":[";
  for (int i = 0; i < 40; ++i) grid += std::string(i ? "," : "") + "[" + std::to_string(i) + ",\"]\"]";
  texts.push_back(grid + "]}");  // strings in a list of numbers: refused alike
  texts.push_back("{\"grid\":[[1,2,3,4,5,6,7,8,9,10,11],[],[1,2,3,4,5,6,7,8,9]]}");
  for (const std::string& text : texts) ExpectSameReading(text);
}

TEST(JsonScanner, CountsTheItemsAheadInAList) {
  struct Case {
    std::string text;  // from the start of an item
    size_t limit;
    size_t want;
  };
  const std::vector<Case> cases = {
      {"1]", 100, 1},
      {"1,2,3]", 100, 3},
      {"1 , 2 ,3 ] ,4,5]", 100, 3},
      {R"("a,b","c]",",",  "\"]," ,"\\",5])", 100, 6},
      {R"("Привет, мир","tab\t,",[1,[2,3]],{"a":[1,2],"b":{"c":","}},null])", 100, 5},
      {"[[[]]],{},[],{\"x\":\"}\"}]", 100, 4},
      {"1,2,3,4,5,6]", 4, 4},
      {"1,2,3", 100, 3},            // the end of the text before the bracket
      {"\"unterminated,1,2]", 100, 1},
      {"\"a\\", 100, 1},            // a backslash last
      {"1,,,,,,,,,,,,2]", 100, 2},   // commas with no item between them
  };
  for (const Case& c : cases) {
    detail::Scanner s(c.text);
    EXPECT_EQ(s.CountItemsAhead(c.limit), c.want) << c.text;
    EXPECT_EQ(s.p_, c.text.data()) << "counting moves nothing: " << c.text;
  }
}

// The count reads long texts in blocks of 64 bytes: every short text,
// behind items that move it across each place in a block (strings with
// escaped quotes, brackets and commas inside, spaces), counts the same,
// and so does a long chat-like list.
TEST(JsonScanner, CountsTheItemsAheadAcrossLongTexts) {
  struct Case {
    std::string text;
    size_t want;
  };
  const std::vector<Case> cases = {
      {"1,2,3]", 3},
      {R"("a,b","c]",",",  "\"]," ,"\\",5])", 6},
      {R"("Привет, мир","tab\t,",[1,[2,3]],{"a":[1,2],"b":{"c":","}},null])", 5},
      {"[[[]]],{},[],{\"x\":\"}\"}]", 4},
      {"1,2,3", 3},
      {"\"unterminated,1,2]", 1},
      {"\"a\\", 1},
      {"1,,,,,,,,,,,,2]", 2},
  };
  // Two items each, with and without escapes.
  for (const std::string lead : {R"("a\"],[{\\",{"k":"}]","l":[1,2]},)", R"("a],[{",{"k":"}]","l":[1,2]},)"}) {
    for (const Case& c : cases) {
      for (size_t pad = 0; pad < 140; ++pad) {
        const std::string text = lead + std::string(pad, ' ') + c.text;
        detail::Scanner s(text);
        EXPECT_EQ(s.CountItemsAhead(1'000), c.want + 2) << pad << ": " << text;
      }
    }
  }
  std::string lines;
  for (int i = 0; i < 3'000; ++i) {
    lines += std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i) +
             R"(","at":1700000000000,"text":"Сообщение [)" + std::to_string(i) + "], " +
             (i % 10 == 0 ? R"(\"привет\")" : "{привет}") + R"(","state":2})";
  }
  const std::string list = lines + "],\"next\":[1,2]}";
  EXPECT_EQ(detail::Scanner(list).CountItemsAhead(10'000), 3'000u);
  EXPECT_EQ(detail::Scanner(list).CountItemsAhead(1'234), 1'234u);
}

TEST(JsonReadDirect, ReadsAWrittenRecordWithoutTheTree) {
  Tree t;
  t.flag = true;
  t.big = -5;
  t.text = "Привет <мир> \"\\\n";
  t.std_bytes = Bytes{1, 2, 3};
  t.opt = Leaf{"o", 2};
  t.list = {Leaf{"a", 1}, Leaf{"b", 2}};
  t.grid = {{1, 2}, {}};
  t.by_name = {{"k", 1}};
  t.by_int = {{-3, true}};
  t.raw.text = R"({"x":[1]})";
  t.box = Leaf{"b", 3};
  t.boxed = std::string("x");
  t.lists = {{"s", {"t"}}};
  t.held.edit().picks = {4, 5};
  t.branch.leaves.resize(40, Leaf{"many", 1});
  const std::string text = Encode(t);
  Tree back;
  ASSERT_TRUE(ReadDirect(text, back));
  EXPECT_EQ(Encode(back), text);
  EXPECT_LE(back.branch.leaves.capacity(), back.branch.leaves.size() + back.branch.leaves.size() / 8 + 8)
      << "a list read whole keeps no large unused tail";

  // A long list of one kind of item is counted ahead and read into one block
  // of just its size.
  Branch many;
  many.leaves.assign(10'000, Leaf{"имя, с запятой", 3});
  Branch read_back;
  ASSERT_TRUE(ReadDirect(Encode(many), read_back));
  EXPECT_EQ(read_back.leaves, many.leaves);
  EXPECT_EQ(read_back.leaves.capacity(), read_back.leaves.size());
}

// Fields kept in a holder are written among the record's own members, and
// a holder is stored only for a value that is not empty.
TEST(JsonHeldFields, ReadAndWriteAsMembersOfTheRecord) {
  const Held* const none = &Boxed<Held>().get();  // what every empty holder reads as
  Tree t;
  EXPECT_NE(Encode(t).find(R"("byInt":{},"picks":[],"branch")"), std::string::npos) << Encode(t);
  t.held.edit().marks = {{"a", 1}};
  const std::string text = Encode(t);
  EXPECT_NE(text.find(R"("byInt":{},"marks":{"a":1},"picks":[],"branch")"), std::string::npos) << text;

  for (const std::string& empty : {std::string(R"({"marks":{},"picks":null})"), std::string(R"({"picks":[]})")}) {
    Result<Tree> read = Decode<Tree>(empty);
    ASSERT_TRUE(read) << empty;
    EXPECT_EQ(&read->held.get(), none) << empty;
    Tree tree;
    ASSERT_TRUE(ReadValue(*Parse(empty), tree)) << empty;
    EXPECT_EQ(&tree.held.get(), none) << empty;
  }
  Result<Tree> read = Decode<Tree>(R"({"picks":[3],"marks":{"b":2},"picks":[]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->held.get(), (Held{{{"b", 2}}, {}}));
  Result<Tree> wrong = Decode<Tree>(R"({"picks":["x"]})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("picks"), std::string::npos) << wrong.error().Message();
}

}  // namespace
}  // namespace zelvo::json
