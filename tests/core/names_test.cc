/*
 * Tests the rules for ids, timer values and names. cleanName drops invisible characters, replaces
 * broken UTF-8, trims white space and cuts to 64 characters; its result must pass nameOK and stay
 * the same when cleaned again. nameOK is not a test for being clean already, as it accepts some
 * strings that cleanName would change. The character rules rest on ICU's data, whose version has a
 * test of its own.
 */
#include "core/names.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <string>

#include "base/utf8.h"
#include "core/ids.h"
#include "core/test_util.h"

namespace zelvo::core {
namespace {

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// White space and the character categories behind the name and reaction
// rules come from ICU's Unicode data; a different ICU may move a character
// between categories, so the version is pinned here and a change shows up.
TEST(Unicode, PinnedICU) {
  EXPECT_EQ(U_ICU_VERSION_MAJOR_NUM, 72);
  UVersionInfo v;
  // The macro above comes from the ICU headers, while this call asks the library that is actually
  // linked, so both are checked.
  u_getUnicodeVersion(v);
  EXPECT_EQ(v[0], 15);
  EXPECT_EQ(v[1], 0);
}

TEST(IDs, NewIDAndValidID) {
  std::string id = NewID();
  ASSERT_EQ(id.size(), 32u);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  EXPECT_NE(NewID(), id);
  EXPECT_TRUE(validID(id));
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(validID(upper));
  EXPECT_FALSE(validID(id.substr(1)));
  EXPECT_FALSE(validID(id + "0"));
  // The length is right and only the last character is not a hex digit, so this tests the alphabet
  // alone.
  EXPECT_FALSE(validID(std::string(31, 'a') + "g"));
  EXPECT_FALSE(validID(""));
}

TEST(IDs, Timers) {
  for (int64_t t : {0, 30, 300, 3600, 86400, 604800}) EXPECT_TRUE(ValidTimer(t)) << t;
  // 60 lies between two accepted values, so being within the range is not enough for a timer.
  for (int64_t t : {-30, 1, 60, 604801}) EXPECT_FALSE(ValidTimer(t)) << t;
  // Zero is a valid timer, yet it turns into an empty optional rather than one that holds 0.
  EXPECT_FALSE(TimerPtr(0).has_value());
  EXPECT_EQ(TimerPtr(300).value(), 300);
}

TEST(Names, InvisibleDenied) {
  for (char32_t c : {0x00, 0x1F, 0x7F, 0x9F, 0x061C, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069, 0x00AD,
                     0x034F, 0x115F, 0x1160, 0x17B4, 0x17B5, 0x180E, 0x200B, 0x2060, 0x2064, 0x2800, 0x3164,
                     0xFEFF, 0xFFA0}) {
    EXPECT_TRUE(InvisibleDenied(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // 0x2065 sits between the denied 0x2064 and 0x2066, so a range drawn too wide would show here.
  // The joiners 0x200C and 0x200D must stay usable too.
  for (uint32_t c : {0x20u, 0x41u, 0xA0u, 0x200Cu, 0x200Du, 0x2065u, 0x2029u, 0x0301u, 0x1F600u, 0xFE0Fu}) {
    EXPECT_FALSE(InvisibleDenied(static_cast<char32_t>(c))) << std::hex << c;
  }
}

TEST(Names, CleanTrimAndCheck) {
  struct Case {
    const char* what;
    std::string in;
    std::string clean;  // cleanName(in)
    bool ok;            // nameOK(in)
  };
  const std::string a64 = Repeat("a", 64);
  const std::string e64 = Repeat("é", 64);  // two bytes each
  // The limit counts code points, not bytes: 32 times e with a combining accent makes 64 and fits,
  // while 33 times makes 66 and loses the last pair. In the case of 60 letters, five blanks and b,
  // the cut at 64 leaves four blanks, which are then trimmed.
  const Case cases[] = {
      {"plain", "Anna", "Anna", true},
      {"empty", "", "", true},
      {"spaces and a zero-width space", "  Anna" + U(0x200B) + " ", "Anna", false},
      {"invisible inside passes the check", "Anna" + U(0x200B), "Anna", true},
      {"leading space", " Anna", "Anna", false},
      {"trailing line feed", "Anna\n", "Anna", false},
      {"control inside", "An\x01na", "Anna", false},
      {"bidi override", U(0x202E) + "annA", "annA", true},
      {"no-break space is white space", U(0xA0) + "Anna" + U(0x3000), "Anna", false},
      {"only invisible", U(0x200B) + U(0xFEFF) + U(0x2060), "", true},
      {"only blanks", " \t ", "", false},
      {"joiners stay", "a" + U(0x200D) + "b" + U(0x200C), "a" + U(0x200D) + "b" + U(0x200C), true},
      {"combining marks count as characters", Repeat("e" + U(0x0301), 32), Repeat("e" + U(0x0301), 32), true},
      {"combining mark at the cut", Repeat("e" + U(0x0301), 33), Repeat("e" + U(0x0301), 32), false},
      {"64 characters", a64, a64, true},
      {"64 two-byte characters", e64, e64, true},
      {"65 characters", a64 + "b", a64, false},
      // The cut may leave a blank at the end; it is trimmed again.
      {"blank at the cut", Repeat("a", 63) + " bcd", Repeat("a", 63), false},
      {"blanks up to the cut", Repeat("a", 60) + "     b", Repeat("a", 60), false},
      {"invalid UTF-8", "An\xffna", "An" + U(0xFFFD) + "na", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string clean = cleanName(c.in);
    EXPECT_EQ(clean, c.clean);
    EXPECT_TRUE(nameOK(clean));
    EXPECT_EQ(cleanName(clean), clean);
    // This checks the raw input, so it may differ from the result for the cleaned name above.
    EXPECT_EQ(nameOK(c.in), c.ok);
  }
}

TEST(Names, TrimName) {
  EXPECT_EQ(trimName("  x  "), "x");
  // trimName keeps invisible characters; only cleanName drops them.
  EXPECT_EQ(trimName(" " + U(0x200B) + "x "), U(0x200B) + "x");
  // The input has 65 characters; the cut to 64 leaves a blank at the end, and trimming it gives
  // 63.
  EXPECT_EQ(trimName(Repeat("a", 63) + " b"), Repeat("a", 63));
}

}  // namespace
}  // namespace zelvo::core
