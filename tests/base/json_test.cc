/*
 * Pins the JSON layer to exact text in both directions. Everything is a record whose JsonFields
 * table covers many field kinds and options; Sample fills it, and the writer tests compare the
 * encoded bytes with golden strings. The round-trip test then feeds that output back through
 * Decode. The JsonRead table decodes small inputs into the same record and either expects a
 * refusal or compares the result with a default record changed by With. The last tests work on
 * Parse, Serialize and error messages, for depth limits, field names and number text.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <climits>

namespace zelvo {
namespace {

// A device number whose text form is 16 lower-case hex digits.
struct DevNum {
  uint64_t v = 0;
  auto operator<=>(const DevNum&) const = default;
  // The most significant byte goes first, so v = 0x10 becomes "0000000000000010". With the fixed
  // width, text order and numeric order agree.
  std::string ToText() const { return Hex(Bytes{uint8_t(v >> 56), uint8_t(v >> 48), uint8_t(v >> 40), uint8_t(v >> 32), uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
  static Result<DevNum> FromText(std::string_view s) {
    // The length is checked before decoding, so ReadBigEndian gets the 8 bytes it needs. A short
    // key such as "12" stops here, which is what the BadMapKey case relies on.
    if (s.size() != 16) return Fail(Error::New("bad device number"));
    auto b = Unhex(s);
    if (!b) return Fail(b.error());
    return DevNum{ReadBigEndian<uint64_t>(*b)};
  }
};

struct Inner {
  std::string name;
  int32_t n = 0;
  bool operator==(const Inner&) const = default;
  static constexpr auto JsonFields() {
    // With kOmitEmpty a zero n is not written: Inner{"in", 0} becomes {"name":"in"}. Reading that
    // back leaves n at its default 0, so nothing is lost.
    return std::tuple{json::F("name", &Inner::name), json::F("n", &Inner::n, json::kOmitEmpty)};
  }
};

struct Everything {
  bool flag = false;
  bool quiet = false;
  int64_t big = 0;
  int64_t small = 0;
  uint64_t huge = 0;
  int zero = 0;
  std::string text;
  std::string empty;
  Bytes std_bytes;
  Bytes url_bytes;
  Bytes no_bytes;
  std::optional<Inner> inner;
  std::optional<Inner> absent;
  std::vector<Inner> list;
  std::vector<int> null_list;
  std::map<std::string, int> by_name;
  std::map<DevNum, std::string> by_dev;
  std::map<int, bool> by_int;
  json::RawJson raw;

  bool operator==(const Everything&) const = default;
  static constexpr auto JsonFields() {
    // The order of this tuple is the order of the members in the output, so moving an entry breaks
    // the golden strings. The same kind of field appears with and without an option on purpose:
    // list writes [] when empty while nl, with kNullWhenEmpty, writes null, and an unset optional
    // without kOmitEmpty is written as null.
    return std::tuple{
        json::F("flag", &Everything::flag),
        json::F("quiet", &Everything::quiet, json::kOmitEmpty),
        json::F("big", &Everything::big),
        json::F("small", &Everything::small),
        json::F("huge", &Everything::huge),
        json::F("zero", &Everything::zero, json::kOmitEmpty),
        json::F("text", &Everything::text),
        json::F("empty", &Everything::empty, json::kOmitEmpty),
        json::F("std", &Everything::std_bytes),
        json::F("url", &Everything::url_bytes, json::kUrlBase64),
        json::F("nob", &Everything::no_bytes, json::kOmitEmpty),
        json::F("inner", &Everything::inner),
        json::F("absent", &Everything::absent),
        json::F("list", &Everything::list),
        json::F("nl", &Everything::null_list, json::kNullWhenEmpty),
        json::F("byName", &Everything::by_name),
        json::F("byDev", &Everything::by_dev),
        json::F("byInt", &Everything::by_int, json::kOmitEmpty),
        json::F("raw", &Everything::raw, json::kOmitEmpty),
    };
  }
};

Everything Sample() {
  Everything e;
  e.flag = true;
  e.big = INT64_MAX;
  e.small = INT64_MIN;
  e.huge = UINT64_MAX;
  e.text = "q\"b\\ n\n r\r t\t \x01\x1f <>& \u2028\u2029 \xff ok é ✓ \x7f";
  // Chosen to hit the digits where the two alphabets differ: fb ff 00 gives "+/8A" in the standard
  // one, and fb ff gives "-_8" in the URL one, written without padding.
  e.std_bytes = {0xfb, 0xff, 0x00};
  e.url_bytes = {0xfb, 0xff};
  e.inner = Inner{"in", 0};
  e.list = {Inner{"a", 1}, Inner{"b", -2}};
  // Keys are ordered by byte value, so "B" comes before "a" in the output.
  e.by_name = {{"b", 2}, {"a", 1}, {"B", 3}};
  e.by_dev = {{DevNum{0x10}, "ten"}, {DevNum{2}, "two"}};
  // The map holds 9 before 10, but the golden text has "10" before "9": members are sorted by the
  // text of the key, not by its number.
  e.by_int = {{10, true}, {9, false}};
  e.raw.text = R"({"x":[1,2.5e3]})";
  return e;
}

TEST(JsonWriter, GoldenRecordWithEveryFieldKind) {
  const std::string want =
      R"({"flag":true,"big":9223372036854775807,"small":-9223372036854775808,)"
      R"("huge":18446744073709551615,)"
      R"("text":"q\"b\\ n\n r\r t\t \u0001\u001f \u003c\u003e\u0026 \u2028\u2029 \ufffd ok é ✓ )"
      "\x7f"
      R"(",)"
      R"("std":"+/8A","url":"-_8","inner":{"name":"in"},"absent":null,)"
      R"("list":[{"name":"a","n":1},{"name":"b","n":-2}],"nl":null,)"
      R"("byName":{"B":3,"a":1,"b":2},)"
      R"("byDev":{"0000000000000002":"two","0000000000000010":"ten"},)"
      R"("byInt":{"10":true,"9":false},"raw":{"x":[1,2.5e3]}})";
  EXPECT_EQ(json::Encode(Sample()), want);
}

TEST(JsonWriter, EmptyFormsOfAFreshRecord) {
  // Only fields marked kOmitEmpty vanish from a default record; the rest keep a typed empty form:
  // false, 0, "", null, [] or {}.
  EXPECT_EQ(json::Encode(Everything{}),
            R"({"flag":false,"big":0,"small":0,"huge":0,"text":"","std":"","url":"",)"
            R"("inner":null,"absent":null,"list":[],"nl":null,"byName":{},"byDev":{}})");
}

TEST(JsonCodec, RoundTripsTheGoldenRecord) {
  Everything e = Sample();
  auto back = json::Decode<Everything>(json::Encode(e));
  ASSERT_TRUE(back) << back.error().Message();
  // Invalid UTF-8 is written as U+FFFD, so only the text differs.
  e.text.replace(e.text.find('\xff'), 1, "\xef\xbf\xbd");
  EXPECT_EQ(*back, e);
  // The replacement character is itself valid UTF-8, so a second pass changes nothing more and the
  // two encodings must match.
  EXPECT_EQ(json::Encode(*back), json::Encode(e));
}

// One row of the reading table. The name becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  Everything want;  // compared when ok
  // Makes gtest print the case's name instead of dumping the bytes of the struct.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// Starts from a default record, so a case states only the fields its input sets, and a stray write
// to another encoded field still shows up as a difference.
Everything With(auto change) {
  Everything e;
  change(e);
  return e;
}

class JsonRead : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonRead, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  auto got = json::Decode<Everything>(c.text);
  if (!c.ok) {
    EXPECT_FALSE(got) << "accepted " << c.text;
    return;
  }
  ASSERT_TRUE(got) << got.error().Message();
  // Both sides are compared as encoded text, so a failure shows two readable JSON strings.
  EXPECT_EQ(json::Encode(*got), json::Encode(c.want));
}

// The accepted cases fix these rules: null reads as empty, unknown members are skipped, and of two
// names differing only in case the later one wins. It replaces a record whole, so n goes from 3
// back to 0 rather than surviving from the first "inner". The refused cases cover wrong types,
// numbers out of range, bad encodings and broken syntax. Literals such as "\xff" "b" are split
// because b is a hex digit and would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRead,
    testing::Values(
        ReadCase{"EmptyObject", "{}", true, {}},
        ReadCase{"TopLevelNull", "null", true, {}},
        ReadCase{"NullFieldsReadAsEmpty",
                 R"({"text":null,"std":null,"inner":null,"list":null,"byName":null,"flag":null})", true, {}},
        ReadCase{"EmptyContainers", R"({"list":[],"byName":{},"text":""})", true, {}},
        ReadCase{"UnknownMembersIgnored", R"({"other":{"deep":[1,2,{"x":null}]},"big":5})", true,
                 With([](Everything& e) { e.big = 5; })},
        ReadCase{"NamesMatchWithoutCase", R"({"BIG":7,"Text":"t","BYNAME":{"k":1}})", true,
                 With([](Everything& e) {
                   // "BIG", "Text" and "BYNAME" land in the fields declared as "big", "text" and
                   // "byName".
                   e.big = 7;
                   e.text = "t";
                   e.by_name = {{"k", 1}};
                 })},
        ReadCase{"LastOfTwoCaseVariantsWins", R"({"big":1,"Big":2})", true, With([](Everything& e) { e.big = 2; })},
        ReadCase{"LastWinsEvenWhenExactComesFirst", R"({"Big":2,"big":1})", true,
                 With([](Everything& e) { e.big = 1; })},
        ReadCase{"LastWinsWholeForRecords", R"({"inner":{"name":"x","n":3},"INNER":{"name":"y"}})", true,
                 With([](Everything& e) { e.inner = Inner{"y", 0}; })},
        ReadCase{"Int64Extremes", R"({"big":9223372036854775807,"small":-9223372036854775808,"huge":18446744073709551615})",
                 true, With([](Everything& e) {
                   // These are the last values that fit. One more, 9223372036854775808 in "big",
                   // is refused by the IntegerOverflow case, and 2147483648 is refused for the int
                   // field "zero".
                   e.big = INT64_MAX;
                   e.small = INT64_MIN;
                   e.huge = UINT64_MAX;
                 })},
        ReadCase{"InvalidUtf8ReadsAsReplacement", "{\"text\":\"a\xff" "b\"}", true,
                 With([](Everything& e) { e.text = "a\xef\xbf\xbd" "b"; })},
        ReadCase{"EscapesDecoded", R"({"text":"\u003c\u00e9\n\ud83d\ude00"})", true,
                 With([](Everything& e) { e.text = "<\xc3\xa9\n\xf0\x9f\x98\x80"; })},
        ReadCase{"WrongTypeString", R"({"big":"5"})", false, {}},
        ReadCase{"WrongTypeBool", R"({"flag":1})", false, {}},
        ReadCase{"WrongTypeList", R"({"list":{}})", false, {}},
        ReadCase{"WrongTypeRecord", R"({"inner":[]})", false, {}},
        ReadCase{"WrongTypeTopLevel", "[]", false, {}},
        ReadCase{"FloatForInteger", R"({"big":1.0})", false, {}},
        ReadCase{"IntegerOverflow", R"({"big":9223372036854775808})", false, {}},
        ReadCase{"NarrowIntegerOverflow", R"({"zero":2147483648})", false, {}},
        ReadCase{"NegativeForUnsigned", R"({"huge":-1})", false, {}},
        ReadCase{"BadBase64", R"({"std":"!!!!"})", false, {}},
        ReadCase{"UrlAlphabetInStdField", R"({"std":"-_8"})", false, {}},
        ReadCase{"BadMapKey", R"({"byDev":{"12":"x"}})", false, {}},
        ReadCase{"TrailingGarbage", R"({} x)", false, {}},
        ReadCase{"Truncated", R"({"big":)", false, {}},
        ReadCase{"NotJson", "", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonRead, NestingIsBounded) {
  // nested(2) is "[[]]", so the depth equals the number of opening brackets.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto ok = json::Parse(nested(json::kMaxDepth));
  EXPECT_TRUE(ok) << ok.error().Message();
  // One level past kMaxDepth must fail, which together with the accepted case above fixes the
  // limit exactly.
  auto deep = json::Parse(nested(json::kMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().Message().find("nesting too deep"), std::string::npos);
  // Far deeper input is refused as cleanly, without exhausting the stack.
  EXPECT_FALSE(json::Parse(std::string(1'000'000, '[')));
  EXPECT_FALSE(json::Decode<Everything>("{\"inner\":" + nested(200) + "}"));
}

TEST(JsonRead, ErrorsNameTheField) {
  // The second list element has a number for its name. The message must carry both the outer and
  // the inner field, so a reader can find the spot in nested input.
  auto got = json::Decode<Everything>(R"({"list":[{"name":"a"},{"name":5}]})");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("\"list\""), std::string::npos) << got.error().Message();
  EXPECT_NE(got.error().Message().find("\"name\""), std::string::npos) << got.error().Message();
}

TEST(JsonValue, SerializeIsCompactAndKeepsOrder) {
  auto v = json::Parse(R"( { "b" : [ 1 , -2 , 3.50 , true , null ] , "a" : { "<" : "x" } } )");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::Serialize(*v), R"({"b":[1,-2,3.50,true,null],"a":{"\u003c":"x"}})");
}

}  // namespace
}  // namespace zelvo
