// The reader against a reference: nlohmann's strict parser driven the way
// the codec once used it (invalid UTF-8 replaced first, nesting bounded at
// kMaxDepth, integers kept signed when they fit int64, floats keeping their
// text). Both must accept the same texts and read the same values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace zelvo::json {
namespace {

// Writes nlohmann's parse events as compact text with our writer, so a
// document read by either side compares as text.
class Reference {
 public:
  using number_integer_t = int64_t;
  using number_unsigned_t = uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  // A handler's result steers the parser: true goes on to the next event, false ends sax_parse
  // with a refusal.
  bool null() { return scalar([&] { w_.Null(); }); }
  bool boolean(bool v) { return scalar([&] { w_.Bool(v); }); }
  bool number_integer(int64_t v) { return scalar([&] { w_.Int(v); }); }
  // nlohmann reports integers without a minus sign here. 9223372036854775807 still fits int64 and
  // goes through Int; 9223372036854775808 goes through Uint.
  bool number_unsigned(uint64_t v) {
    return scalar([&] {
      if (v <= static_cast<uint64_t>(INT64_MAX)) {
        w_.Int(static_cast<int64_t>(v));
      } else {
        w_.Uint(v);
      }
    });
  }
  // The double is dropped and the source text written, so 3.50 stays 3.50. Integers beyond 64 bits
  // arrive here too: 18446744073709551616 is one past the uint64 range and keeps all its digits.
  bool number_float(double, const std::string& text) { return scalar([&] { w_.Raw(text); }); }
  bool string(std::string& s) { return scalar([&] { w_.String(s); }); }
  // JSON text has no binary values; the handler exists because the parser's interface asks for it.
  bool binary(binary_t&) { return false; }
  // The size is ignored, since JSON text does not announce how many members follow.
  bool start_object(size_t) { return open([&] { w_.BeginObject(); }); }
  bool key(std::string& k) {
    w_.Key(k);
    return true;
  }
  // Undoes the count made by open, so that depth_ holds the containers open now and siblings do
  // not add up.
  bool end_object() {
    --depth_;
    w_.EndObject();
    return true;
  }
  bool start_array(size_t) { return open([&] { w_.BeginArray(); }); }
  bool end_array() {
    --depth_;
    w_.EndArray();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The compact text of `text`, or nullopt when the reference refuses it.
  static std::optional<std::string> Read(std::string_view text) {
    // The repair must come first, because nlohmann refuses invalid UTF-8 inside strings. The
    // result needs a name so that both iterators below point into one living string.
    std::string repaired = ToValidUtf8(text);
    Reference r;
    // Strict parsing also refuses text left after the value, as in "{} x".
    if (!nlohmann::json::sax_parse(repaired.begin(), repaired.end(), &r, nlohmann::json::input_format_t::json,
                                   /*strict=*/true)) {
      return std::nullopt;
    }
    // Reached only after a whole parse; what was written before a refusal goes away with r.
    return r.w_.Take();
  }

 private:
  template <class Fn>
  bool scalar(Fn fn) {
    fn();
    return true;
  }
  template <class Fn>
  bool open(Fn fn) {
    // Counting before the test lets exactly kMaxDepth containers be open at once. The next one is
    // refused before anything is written, and depth_ needs no repair because the parse ends there.
    if (++depth_ > kMaxDepth) return false;
    fn();
    return true;
  }

  Writer w_;
  int depth_ = 0;
};

void ExpectSameAsReference(const std::string& text) {
  std::optional<std::string> want = Reference::Read(text);
  Result<Value> got = Parse(text);
  // A failed ASSERT leaves only this helper, not the test that called it, so a caller that wants
  // to stop must ask HasFatalFailure itself.
  ASSERT_EQ(got.has_value(), want.has_value())
      << "text: " << text << "\n" << (got ? "accepted" : "refused: " + got.error().Message());
  if (got) {
    // Comparing text also compares member order and repeats: the reference writes
    // {"a":1,"A":2,"a":3} with all three members in that order, so the parsed value must keep
    // them.
    EXPECT_EQ(Serialize(*got), *want) << "text: " << text;
  }
}

TEST(JsonParse, AgreesWithTheReferenceOnEdgeCases) {
  // The case with a NUL inside passes its length, 5 (two quotes, a, NUL, b); without it the string
  // would end at the NUL and test another text.
  const std::vector<std::string> cases = {
      "", " ", "null", "true", "false", "nul", "truex", "0", "-0", "-", "01", "1.", ".5", "1e", "1e+", "1E5",
      "-1.5e-3", "3.50", "1e400", "-1e400", "1e-400", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "123456789012345678901234567890", "\"\"", "\"a\"", "\"a", "\"\\\"", "\"\\u00e9\\u2028\"",
      "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\u12\"",
      "\"\\uZZZZ\"", "\"\\x\"", "\"\\/\\b\\f\\n\\r\\t\"", "\"\\u0000\"", std::string("\"a\0b\"", 5), "\"\t\"",
      "\"\x7f\"", "\"\xff\"", "\"\xc3\"", "\"\xc3\xa9\"", "\"\xe2\x82\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"\xf0\x9f\x98\x80\"", "\"\xc0\xaf\"", "\xff", "\xef\xbb\xbf{}", "\xef\xbb{}", "[]", "[", "]", "[1,]", "[,1]",
      "[1 2]", "[1,[2,[3]]]", "{}", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}", "{\"a\":1 \"b\":2}",
      "{1:2}", "{\"a\":1,\"A\":2,\"a\":3}", " { \"b\" : [ 1 , -2 , 3.50 , true , null ] } ", "{} x", "{}}",
      "[]\n", "\n\r\t[\n]\n", "{\"\xff\":\"\xfe\"}", "[\"<>&\"]",
  };
  for (const std::string& c : cases) ExpectSameAsReference(c);
}

TEST(JsonParse, AgreesWithTheReferenceOnNesting) {
  // One below the limit, at it and one past it, where the reference starts to refuse.
  for (int depth : {kMaxDepth - 1, kMaxDepth, kMaxDepth + 1}) {
    ExpectSameAsReference(std::string(depth, '[') + std::string(depth, ']'));
    std::string objects;
    // For a depth of 2 this builds {"a":{"a":1}}; the innermost number opens no container and adds
    // no depth.
    for (int i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    ExpectSameAsReference(objects);
  }
}

// Random documents, then the same documents with one byte changed, cut
// short or doubled, so that both readers' refusals are compared too.
class RandomJson {
 public:
  explicit RandomJson(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string out;
    value(out, 0);
    return out;
  }

  std::string Mutated(std::string doc) {
    // pick needs at least one choice: pick(0) would wrap its upper bound round to the largest
    // size_t.
    if (doc.empty()) return doc;
    size_t at = pick(doc.size());
    switch (pick(4)) {
      // The drawn byte can equal the old one, which leaves the document as it was.
      case 0: doc[at] = static_cast<char>(pick(256)); break;
      case 1: doc.erase(at, 1); break;
      // Keeps the first `at` bytes, so the result may be empty.
      case 2: doc.resize(at); break;
      default: doc.insert(at, 1, doc[at]); break;
    }
    return doc;
  }

 private:
  // The distribution includes both ends, hence n - 1: pick(4) gives 0 to 3.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void space(std::string& out) {
    // Three of the seven entries are empty, so that many tokens stand with no space between them.
    // The 7 below must follow the table's length.
    static const char* kSpace[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    out += kSpace[pick(7)];
  }

  void value(std::string& out, int depth) {
    space(out);
    // Past depth 4 only the first four cases, all scalars, can be drawn, which ends the recursion:
    // a container at depth 4 is the deepest, and its items at depth 5 are plain values.
    switch (depth > 4 ? pick(4) : pick(6)) {
      case 0: out += std::array{"null", "true", "false"}[pick(3)]; break;
      case 1: number(out); break;
      // Two cases share the string branch, which makes strings twice as likely as numbers.
      case 2:
      case 3: string(out); break;
      case 4: {
        out += '[';
        // Zero to three items, so empty arrays come up as well.
        size_t n = pick(4);
        for (size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          value(out, depth + 1);
        }
        space(out);
        out += ']';
        break;
      }
      default: {
        out += '{';
        size_t n = pick(4);
        for (size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          space(out);
          string(out);
          space(out);
          out += ':';
          value(out, depth + 1);
        }
        space(out);
        out += '}';
        break;
      }
    }
    space(out);
  }

  void number(std::string& out) {
    // Spellings at and just past the int64 and uint64 limits, where the reference changes from one
    // number event to another. 1e309 is too large for a double, and nlohmann refuses a document
    // holding it.
    static const char* kNumbers[] = {"0", "-0", "7", "-12", "3.25", "-0.5e10", "1E-7", "2e+3", "1e309",
                                     "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                     "-9223372036854775809", "18446744073709551615", "18446744073709551616",
                                     "0.000001", "123456789.987654321"};
    out += kNumbers[pick(std::size(kNumbers))];
  }

  void string(std::string& out) {
    static const char* kPieces[] = {"a", "Zz", " ", "<", ">", "&", "é", "Привет", "✓", "😀", "\\\"", "\\\\",
                                    "\\/", "\\n", "\\t", "\\u0041", "\\u00e9", "\\u2028", "\\ud83d\\ude00",
                                    "\\ud83d", "\\udc00", "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\x7f",
                                    "\x01", "0123456789abcdef0123456789"};
    out += '"';
    size_t n = pick(6);
    for (size_t i = 0; i < n; ++i) out += kPieces[pick(std::size(kPieces))];
    out += '"';
  }

  std::mt19937 rng_;
};

TEST(JsonParse, AgreesWithTheReferenceOnRandomDocuments) {
  // A fixed seed repeats the same documents on each run, so a failure can be reproduced.
  RandomJson gen(17);
  for (int i = 0; i < 3000; ++i) {
    std::string doc = gen.Document();
    ExpectSameAsReference(doc);
    ExpectSameAsReference(gen.Mutated(doc));
    // Stops at the first disagreement on acceptance instead of reporting thousands.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zelvo::json

namespace zelvo::json {
namespace {

// The writer's escaping, one code point at a time as its header states it.
std::string QuotedByTheRules(std::string_view s) {
  std::string out = "\"";
  // Room for a backslash, u, four hex digits and the final NUL, 7 bytes in all; the code points
  // printed into it go no higher than 0x2029.
  char buf[8];
  for (size_t i = 0; i < s.size();) {
    Utf8Rune r = DecodeUtf8(s.substr(i));
    i += r.size;
    char32_t c = r.code_point;
    // Validity is tested first, so the code point of a broken sequence is never used. The
    // replacement is written as the six-character escape, not as the character itself.
    if (!r.valid) {
      out += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

TEST(JsonWriterEscaping, AgreesWithTheRulesOnRandomStrings) {
  static const char* kPieces[] = {"a", "0123456789abcdefghij", " ", "<", ">", "&", "\"", "\\", "\n", "\r", "\t",
                                  "\x01", "\x1f", "\x7f", "é", "Привет", "✓", "😀", "\u2028", "\u2029", "\xff",
                                  "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"};
  std::mt19937 rng(17);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    size_t n = std::uniform_int_distribution<size_t>(0, 12)(rng);
    for (size_t k = 0; k < n; ++k) s += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(rng)];
    std::string got;
    AppendQuoted(got, s);
    ASSERT_EQ(got, QuotedByTheRules(s)) << "input: " << s;
  }
}

TEST(JsonWriterEscaping, BytesWrittenAsTheirBase64Text) {
  std::mt19937 rng(17);
  // Lengths 0 to 69 meet each remainder modulo 3, and so each form of the last Base64 group, many
  // times over.
  for (size_t len = 0; len < 70; ++len) {
    Bytes b(len);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    for (bool url : {false, true}) {
      Writer w;
      w.Base64(b, url);
      // Plain quotes are enough around the expected text, since neither Base64 alphabet has a
      // character that the writer escapes.
      EXPECT_EQ(w.Take(), "\"" + (url ? Base64Url(b) : Base64(b)) + "\"") << len;
    }
  }
}

}  // namespace
}  // namespace zelvo::json
