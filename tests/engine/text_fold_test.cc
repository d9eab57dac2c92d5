// The text helpers of previews and search.
#include "engine/chats/text_fold.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "base/utf8.h"
#include "engine/text_util.h"

namespace zelvo::engine {
namespace {

using testing::Repeat;

TEST(Clip, Table) {
  const std::string ell(kEllipsis);
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {Repeat("a", 60), 60, Repeat("a", 60)},
      {Repeat("a", 61), 60, Repeat("a", 60) + ell},
      {Repeat("я", 61), 60, Repeat("я", 60) + ell},  // characters, not bytes
      {"  one\t\ttwo\nthree  ", 60, "one two three"},
      {"a\u00A0\u2003b", 60, "a b"},                   // Unicode spaces
      {"\u200B\u200F \u202A\uFEFF  \u2066", 60, ""},  // only marks and spaces
      {"he\u200Bllo\u2069", 60, "hello"},
      {"ab cd", 3, "ab " + ell},  // the joining space counts
      {"abc   ", 3, "abc"},        // trailing space is no cut
      {"", 60, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clip(c.in, c.n), c.want) << c.in;
}

TEST(Clip, InvalidBytesBecomeReplacementCharacters) { EXPECT_EQ(clip("a\xff" "b", 60), "a\uFFFD" "b"); }

TEST(DropFormat, MarksAndTheirNeighbours) {
  for (char32_t c : {0x200B, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069, 0xFEFF}) EXPECT_TRUE(dropFormat(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {0x200A, 0x2010, 0x2029, 0x202F, 0x2065, 0x206A, 0xFEFE, 0x61}) EXPECT_FALSE(dropFormat(c)) << static_cast<uint32_t>(c);
}

TEST(FoldRunes, CaseAndYo) {
  EXPECT_EQ(foldRunes("ЁЛКА Ёлка ёлка ЕЛКА"), foldRunes("елка елка елка елка"));
  EXPECT_EQ(foldRunes("HeLLo ΣΑΣ"), U"hello σασ");
  // One character each way, so positions carry over to the unfolded text.
  EXPECT_EQ(foldRunes("İx").size(), runesOf("İx").size());
  EXPECT_EQ(foldRunes("a\xff"), U"a\uFFFD");
}

// Every two-byte character, and broken sequences around them, fold as
// decoding each character and lower-casing it with ICU (ё as е) does.
TEST(FoldRunes, TwoByteCharactersAndBrokenSequencesMatchICU) {
  std::string text;
  std::u32string want;
  for (char32_t c = 0x80; c <= 0x7FF; ++c) {
    text += Utf8Of(std::u32string(1, c));
    const char32_t lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    want.push_back(lower == U'\u0451' ? U'\u0435' : lower);
  }
  EXPECT_EQ(foldRunes(text), want);
  struct Case {
    std::string in;
    std::u32string out;
  } cases[] = {
      {"\xD0", U"\uFFFD"},                     // lead byte at the end
      {"\xD0" "A", U"\uFFFD" "a"},             // lead byte before a letter
      {"\xC1\x81", U"\uFFFD\uFFFD"},           // overlong
      {"\xD0\xD0\x90", U"\uFFFD\u0430"},      // a lead byte, then А
      {"\x90\xD0\x81", U"\uFFFD\u0435"},      // a stray continuation, then Ё
      {"\xE2\x80\x8B\xD0\xAF", U"\u200B\u044F"},  // three bytes, then Я
  };
  for (const Case& c : cases) {
    std::u32string slow;
    for (size_t i = 0; i < c.in.size();) {
      const Utf8Rune r = DecodeUtf8(std::string_view(c.in).substr(i));
      const char32_t lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.code_point)));
      slow.push_back(lower == U'\u0451' ? U'\u0435' : lower);
      i += static_cast<size_t>(r.size);
    }
    EXPECT_EQ(foldRunes(c.in), c.out) << c.in;
    EXPECT_EQ(foldRunes(c.in), slow) << c.in;
  }
}

TEST(RuneIndex, FirstWholeOccurrence) {
  EXPECT_EQ(runeIndex(U"абвабв", U"бв"), 1);
  EXPECT_EQ(runeIndex(U"абв", U"вг"), -1);
  EXPECT_EQ(runeIndex(U"аб", U"абв"), -1);
  EXPECT_EQ(runeIndex(U"аб", U""), 0);
}

TEST(Snippet, Table) {
  const std::string ell(kEllipsis);
  const std::u32string text200 = runesOf(Repeat("x", 200));
  struct Case {
    std::u32string chars;
    size_t p, n;
    std::string want;
  } cases[] = {
      // A match at the start: no leading mark, a trailing one.
      {text200, 0, 3, Repeat("x", 80) + ell},
      // In the middle: centred, cut on both sides.
      {text200, 100, 4, ell + Repeat("x", 80) + ell},
      // At the end: the window slides back to a full width.
      {text200, 198, 2, ell + Repeat("x", 80)},
      // A short text is shown whole; line feeds become spaces.
      {U"one\ntwo", 4, 3, "one two"},
      // A match wider than 80 characters widens the window.
      {runesOf(Repeat("y", 90)), 0, 90, Repeat("y", 90)},
  };
  for (const Case& c : cases) EXPECT_EQ(snippet(c.chars, c.p, c.n), c.want) << c.p;
}

TEST(Snippet, CentresTheMatch) {
  std::u32string chars = runesOf(Repeat("a", 100) + "MATCH" + Repeat("b", 100));
  std::string got = snippet(chars, 100, 5);
  // (80 - 5) / 2 = 37 characters before the match.
  EXPECT_EQ(got, std::string(kEllipsis) + Repeat("a", 37) + "MATCH" + Repeat("b", 38) + std::string(kEllipsis));
}

}  // namespace
}  // namespace zelvo::engine
