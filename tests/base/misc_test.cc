/*
 * Tests small base utilities: the Secret buffer, UTF-8 repair, the manual clock and time types,
 * and the log sink. The Secret tests follow bytes through copies, moves and wipes, and in builds
 * with ZELVO_COUNT_SECRETS also through a count of live buffers. The time tests dwell on rounding
 * below zero and on clamping at the int64 limits. The log sink is shared by the whole process, so
 * its test puts the stderr sink back when done.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/secret.h"
#include "base/utf8.h"

namespace zelvo {
namespace {

TEST(Secret, WipesOnMoveAndAssignmentAndCopiesDeeply) {
  Secret a(ToBytes("key material"));
  Secret copy = a;
  EXPECT_EQ(AsString(copy), "key material");
  Secret moved = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(AsString(moved), "key material");
  // Wiping the copy must leave moved intact, which shows that the two hold separate buffers.
  copy.Wipe();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(AsString(moved), "key material");
}

#ifdef ZELVO_COUNT_SECRETS
// The count follows the buffers that hold bytes: copies add one, moves
// hand theirs over, wiping, assigning over and destruction give theirs
// back, and empty secrets never count.
TEST(Secret, CountsTheBuffersThatHoldBytes) {
  // Counts are taken relative to this start, so secrets already alive elsewhere in the process
  // don't disturb the test.
  const long start = LiveSecrets();
  auto live = [&] { return LiveSecrets() - start; };
  {
    Secret empty;
    Secret none(ByteView{});
    EXPECT_EQ(live(), 0);
    Secret a(ToBytes("key"));
    Secret b(size_t{16});
    EXPECT_EQ(live(), 2);
    Secret copy = a;
    EXPECT_EQ(live(), 3);
    Secret moved = std::move(a);
    EXPECT_EQ(live(), 3);
    copy = b;  // the old buffer goes, a new one comes
    EXPECT_EQ(live(), 3);
    // The buffer copy held is given back and the one from moved changes hands, so 3 drops to 2: b
    // and copy remain.
    copy = std::move(moved);
    EXPECT_EQ(live(), 2);
    copy = empty;
    EXPECT_EQ(live(), 1);
    b.Wipe();
    // A second wipe finds nothing to give back; if it were counted again, the total would fall
    // below zero.
    b.Wipe();
    EXPECT_EQ(live(), 0);
    Secret last(ToBytes("last"));
    EXPECT_EQ(live(), 1);
  }
  // last was never wiped, so its destructor is what brings the count back.
  EXPECT_EQ(live(), 0);
}
#endif

TEST(Secret, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abc")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abd")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("ab")));
  EXPECT_TRUE(ConstantTimeEqual(AsBytes(""), AsBytes("")));
}

TEST(Utf8, InvalidSequencesCountOneByteEach) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},              // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},            // cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToValidUtf8(c.in), c.want);
    // An input is valid exactly when the repair leaves it unchanged, so the expected flag follows
    // from the pair and needs no column of its own.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want);
  }
}

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock(1'500);
  EXPECT_EQ(clock.Now(), UnixMillis(1'500));
  EXPECT_EQ(clock.NowSeconds(), UnixSeconds(1));
  clock.Advance(600);
  EXPECT_EQ(clock.NowSeconds(), UnixSeconds(2));
  clock.Set(-1);
  // -1 ms lies in the second that starts at -1; plain integer division would give 0.
  EXPECT_EQ(clock.NowSeconds(), UnixSeconds(-1)) << "seconds round down before 1970 too";
}

TEST(UnixTime, ConvertsAndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(ToSeconds(UnixMillis(1'999)), UnixSeconds(1));
  EXPECT_EQ(ToSeconds(UnixMillis(-1'000)), UnixSeconds(-1));
  EXPECT_EQ(ToSeconds(UnixMillis(-1'001)), UnixSeconds(-2));
  // kMin / 1000 truncates toward zero and leaves a remainder of -808, so rounding down lands one
  // second lower.
  EXPECT_EQ(ToSeconds(UnixMillis(kMin)), UnixSeconds(kMin / 1000 - 1));
  EXPECT_EQ(ToMillis(UnixSeconds(7)), UnixMillis(7'000));
  // kMax / 999 seconds times 1000 no longer fits in int64, so the result stops at the limit
  // instead of wrapping.
  EXPECT_EQ(ToMillis(UnixSeconds(kMax / 999)), UnixMillis(kMax));
  EXPECT_EQ(ToMillis(UnixSeconds(kMin / 999)), UnixMillis(kMin));
  EXPECT_EQ(UnixSeconds(kMax - 5).Plus(604'800), UnixSeconds(kMax));
  EXPECT_EQ(UnixSeconds(kMin + 5).Minus(10), UnixSeconds(kMin));
  EXPECT_EQ(UnixSeconds(10).Plus(-3), UnixSeconds(7));
  // The true distance is about twice kMax, so it is clamped as well.
  EXPECT_EQ(UnixMillis(kMax).Since(UnixMillis(kMin)), kMax);
  EXPECT_EQ(UnixMillis(kMin).Since(UnixMillis(1)), kMin);
  EXPECT_EQ(UnixMillis(5).Since(UnixMillis(8)), -3);
}

TEST(Log, PrefixesLinesAndCanBeSwitchedOff) {
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  Log("запуск");
  // A null sink drops lines, so "discarded" must not reach the vector.
  SetLogSink(nullptr);
  Log("discarded");
  SetLogSink(LogToStderr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "zelvo: запуск");
}

}  // namespace
}  // namespace zelvo
