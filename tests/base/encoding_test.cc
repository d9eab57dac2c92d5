#include "base/encoding.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(Hex, RoundTripsAndRefusesBadDigits) {
  Bytes b = {0x00, 0xab, 0xff};
  EXPECT_EQ(Hex(b), "00abff");
  EXPECT_EQ(Unhex("00ABff").value(), b);
  EXPECT_FALSE(Unhex("abc"));
  EXPECT_FALSE(Unhex("zz"));
}

struct Base64Case {
  const char* name;
  std::string text;
  bool url;
  Base64Mode mode;
  std::optional<std::string> want;  // decoded bytes, or refused
  friend void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }
};

class Base64Decode : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Decode, Decodes) {
  const Base64Case& c = GetParam();
  Result<Bytes> got = c.url ? Unbase64Url(c.text, c.mode) : Unbase64(c.text, c.mode);
  if (!c.want) {
    EXPECT_FALSE(got) << "accepted " << c.text;
  } else {
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(AsString(*got), *c.want);
  }
  // Into a buffer of the caller's: the same verdict and the same bytes.
  Result<size_t> length = c.url ? Unbase64UrlLength(c.text) : Unbase64Length(c.text);
  Bytes into(length.value_or(0));
  const bool decoded = length && (c.url ? Unbase64UrlInto(c.text, into, c.mode) : Unbase64Into(c.text, into, c.mode));
  EXPECT_EQ(decoded, got.has_value());
  if (got && decoded) EXPECT_EQ(into, *got);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    testing::Values(
        Base64Case{"StdPadded", "Zm9vYg==", false, Base64Mode::kStrict, "foob"},
        Base64Case{"StdEmpty", "", false, Base64Mode::kStrict, ""},
        Base64Case{"StdMissingPadding", "Zm9vYg", false, Base64Mode::kStrict, std::nullopt},
        Base64Case{"StdUrlAlphabetRefused", "-_-_", false, Base64Mode::kStrict, std::nullopt},
        Base64Case{"StdTooMuchPadding", "Zm===", false, Base64Mode::kStrict, std::nullopt},
        Base64Case{"StdTrailingBitsStrict", "Zm9vYh==", false, Base64Mode::kStrict, std::nullopt},
        Base64Case{"StdTrailingBitsLenient", "Zm9vYh==", false, Base64Mode::kLenient, "foob"},
        Base64Case{"UrlUnpadded", "Zm9vYg", true, Base64Mode::kStrict, "foob"},
        Base64Case{"UrlPaddingRefused", "Zm9vYg==", true, Base64Mode::kStrict, std::nullopt},
        Base64Case{"UrlAlphabet", "-_8", true, Base64Mode::kStrict, "\xfb\xff"},
        Base64Case{"UrlStdAlphabetRefused", "+/8", true, Base64Mode::kStrict, std::nullopt},
        Base64Case{"UrlTrailingBitsStrict", "-_9", true, Base64Mode::kStrict, std::nullopt},
        Base64Case{"UrlTrailingBitsLenient", "-_9", true, Base64Mode::kLenient, "\xfb\xff"},
        Base64Case{"UrlImpossibleLength", "Zm9vY", true, Base64Mode::kLenient, std::nullopt},
        // A bad character at each place of a whole group and of a tail.
        Base64Case{"BadFirstOfGroup", "!m9vYmFy", false, Base64Mode::kLenient, std::nullopt},
        Base64Case{"BadLastOfGroup", "Zm9vYmF!", false, Base64Mode::kLenient, std::nullopt},
        Base64Case{"BadMiddleOfGroup", "Zm9vY\xff" "Fy", false, Base64Mode::kLenient, std::nullopt},
        Base64Case{"BadNulInGroup", std::string("Zm\0vYmFy", 8), false, Base64Mode::kLenient, std::nullopt},
        Base64Case{"BadInTail", "Zm9vY!==", false, Base64Mode::kLenient, std::nullopt},
        Base64Case{"BadInThreeTail", "Zm9vYm.=", false, Base64Mode::kLenient, std::nullopt},
        Base64Case{"ThreeTailTrailingBitsStrict", "Zm9=", false, Base64Mode::kStrict, std::nullopt},
        Base64Case{"ThreeTailTrailingBitsLenient", "Zm9=", false, Base64Mode::kLenient, "fo"},
        Base64Case{"HighBytesThroughEveryGroupPlace", "////+/7+", false, Base64Mode::kStrict,
                   "\xff\xff\xff\xfb\xfe\xfe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, EncodesEveryTailLength) {
  const std::string in = "foobar";
  const char* std_want[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  const char* url_want[] = {"", "Zg", "Zm8", "Zm9v", "Zm9vYg", "Zm9vYmE", "Zm9vYmFy"};
  for (size_t n = 0; n <= in.size(); ++n) {
    ByteView b = AsBytes(std::string_view(in).substr(0, n));
    EXPECT_EQ(Base64(b), std_want[n]);
    EXPECT_EQ(Base64Url(b), url_want[n]);
    EXPECT_EQ(AsString(Unbase64(Base64(b)).value()), in.substr(0, n));
    EXPECT_EQ(AsString(Unbase64Url(Base64Url(b)).value()), in.substr(0, n));
  }
}

// Long texts are decoded 32 characters at a time where the processor can,
// then two groups at a time: every length up to a few such steps, with every
// byte value, reads back; a stray character anywhere is refused.
TEST(Base64, DecodesEveryLengthAndRefusesAStrayAnywhere) {
  Bytes all(100);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 53 + 7);
  for (size_t n = 0; n <= all.size(); ++n) {
    const ByteView b(all.data(), n);
    for (const bool url : {false, true}) {
      std::string text = url ? Base64Url(b) : Base64(b);
      auto decode = [&](std::string_view t) { return url ? Unbase64Url(t) : Unbase64(t); };
      Result<Bytes> back = decode(text);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(*back, Bytes(b.begin(), b.end())) << text;
      const size_t data_chars = text.find('=') == std::string::npos ? text.size() : text.find('=');
      for (size_t at = 0; at < data_chars; ++at) {
        std::string bad = text;
        bad[at] = '*';
        EXPECT_FALSE(decode(bad)) << bad;
      }
    }
  }
}

// Every byte value in place of one character, at the start, the middle and
// the end of a 32-character step and in the groups after it: only the
// alphabet's 64 characters read, each as its own value.
TEST(Base64, ReadsOnlyTheAlphabetAtEveryPlace) {
  Bytes zeros(30);
  for (const bool url : {false, true}) {
    const std::string alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                     : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string text = url ? Base64Url(zeros) : Base64(zeros);  // 40 characters of 'A'
    for (const size_t at : {size_t{0}, size_t{13}, size_t{31}, size_t{32}, size_t{38}}) {
      for (int v = 0; v < 256; ++v) {
        std::string t = text;
        t[at] = static_cast<char>(v);
        Result<Bytes> got = url ? Unbase64Url(t) : Unbase64(t);
        const size_t value = alphabet.find(static_cast<char>(v));
        if (value == std::string::npos) {
          EXPECT_FALSE(got) << "byte " << v << " at " << at;
          continue;
        }
        ASSERT_TRUE(got) << "byte " << v << " at " << at;
        // The character's 6 bits sit at bit 18 - 6 * (at % 4) of its group.
        const uint32_t group = (*got)[at / 4 * 3] << 16 | (*got)[at / 4 * 3 + 1] << 8 | (*got)[at / 4 * 3 + 2];
        EXPECT_EQ(group, value << (18 - 6 * (at % 4))) << "byte " << v << " at " << at;
      }
    }
  }
}

// Into a buffer of the caller's, of exactly the announced length (a heap
// buffer, so that the sanitizer sees a write past its end): every length of
// the steps above; a buffer of another length is refused.
TEST(Base64, DecodesIntoExactlyTheCallersBuffer) {
  Bytes all(100);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 29 + 3);
  for (size_t n = 0; n <= all.size(); ++n) {
    const ByteView b(all.data(), n);
    for (const bool url : {false, true}) {
      const std::string text = url ? Base64Url(b) : Base64(b);
      auto into = [&](std::span<uint8_t> out) { return url ? Unbase64UrlInto(text, out) : Unbase64Into(text, out); };
      Result<size_t> length = url ? Unbase64UrlLength(text) : Unbase64Length(text);
      ASSERT_TRUE(length) << text;
      ASSERT_EQ(*length, n) << text;
      Bytes out(n);
      ASSERT_TRUE(into(out)) << text;
      EXPECT_EQ(out, Bytes(b.begin(), b.end())) << text;
      Bytes longer(n + 1);
      EXPECT_FALSE(into(longer)) << text;
      if (n > 0) {
        Bytes shorter(n - 1);
        EXPECT_FALSE(into(shorter)) << text;
      }
    }
  }
  EXPECT_FALSE(Unbase64Length("Zm9vYg")) << "standard text must be padded";
  EXPECT_FALSE(Unbase64UrlLength("Zm9vY")) << "no text has this length";
}

}  // namespace
}  // namespace zelvo
