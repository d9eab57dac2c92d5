/*
 * Hands made-up HTTP replies, given as status, body and Retry-After value, to StatusErr and checks
 * what the resulting errors answer to, with no relay or socket involved. Tables of cases cover
 * 404, 429 and the statuses that end as a general server error, while 413 is checked once by
 * itself. The last test calls ServerText directly, which takes the "error" text out of a JSON body
 * and gives an empty string for plain text.
 */
#include "store/relay_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "i18n/err.h"

namespace zelvo::store {
namespace {

const std::string kBoxGone = R"({"error":"Ящик не найден"})";
const std::string kBusy = R"({"error":"Слишком часто"})";

TEST(StatusErr, NotFoundIsBoxGoneOnlyForTheServersExactWords) {
  struct Case {
    const char* name;
    std::string body;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"exact words", kBoxGone, true},
      {"exact words, other members too", R"({"error":"Ящик не найден","x":1})", true},
      {"lower-case first letter", R"({"error":"ящик не найден"})", false},
      {"trailing blank", R"({"error":"Ящик не найден "})", false},
      {"other text", R"({"error":"not found"})", false},
      {"not JSON", "Ящик не найден", false},
      {"no body", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = StatusErr({404, c.body, ""});
    EXPECT_TRUE(err.Is(core::ErrNoBox()));
    // Is holds for all the rows, SameAs for the first two alone: code that must know the mailbox
    // is gone, and not just that something was not found, has to ask with SameAs.
    EXPECT_EQ(err.SameAs(core::ErrBoxGone()), c.gone);
  }
}

TEST(StatusErr, TooManyRequestsCarriesBusyAndTheRetryAfterPause) {
  struct Case {
    const char* name;
    std::string body;
    std::string retry_after;
    bool busy;
    int after;
  };
  const std::vector<Case> cases = {
      {"busy, 30 s", kBusy, "30", true, 30},
      {"white space around", kBusy, " \t30 ", true, 30},
      {"one second", kBusy, "1", true, 1},
      {"an hour", kBusy, "3600", true, 3600},
      {"zero", kBusy, "0", true, 0},
      {"above an hour", kBusy, "3601", true, 0},
      {"letters", kBusy, "soon", true, 0},
      {"a date", kBusy, "Wed, 21 Oct 2026 07:28:00 GMT", true, 0},
      {"no header", kBusy, "", true, 0},
      {"other words", R"({"error":"slow down"})", "30", false, 30},
      {"no body", "", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = StatusErr({429, c.body, c.retry_after});
    const RateError* rate = err.As<RateError>();
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->Busy(), c.busy);
    // 3600 is the largest pause kept; 3601, letters and a date become 0. A count of 0 therefore
    // means a zero, missing or unusable header alike.
    EXPECT_EQ(rate->After().count(), c.after);
    EXPECT_TRUE(err.Is(core::ErrRate()));
    EXPECT_FALSE(err.Is(core::ErrNoBox()));
    EXPECT_EQ(err.Message(), core::ErrRate().Message());
    ASSERT_TRUE(i18n::Code(err).has_value());
    EXPECT_EQ(i18n::Code(err)->k, "err.core.rate");
  }
}

TEST(StatusErr, OtherStatusesAreServerErrorsWithCodeAndText) {
  Error too_big = StatusErr({413, R"({"error":"big"})", ""});
  EXPECT_TRUE(too_big.Is(core::ErrSize()));

  struct Case {
    long status;
    std::string body;
    std::string msg;
  };
  // Even 201 and 204 end as errors here. A body that is not JSON, or whose "error" is a number,
  // leaves msg empty but the code entry still there.
  const std::vector<Case> cases = {
      {500, R"({"error":"сломалось"})", "сломалось"},
      {201, R"({})", ""},
      {204, "", ""},
      {302, "<html>moved</html>", ""},
      {400, R"({"error":42})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Error err = StatusErr({c.status, c.body, ""});
    std::optional<i18n::Text> code = i18n::Code(err);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->k, "err.core.server");
    EXPECT_EQ(code->p.at("code"), std::to_string(c.status));
    EXPECT_EQ(code->p.at("msg"), c.msg);
  }
}

TEST(ServerText, DropsControlCharactersAndKeeps200Characters) {
  EXPECT_EQ(ServerText(R"({"error":"a\u0000b\nc\u007fd\u0085e"})"), "abcde");
  std::string cyrillic;
  for (int i = 0; i < 250; ++i) cyrillic += "ж";
  // 250 letters make 500 bytes. The limit counts characters, so 400 bytes remain; a limit of 200
  // bytes would leave 100 letters.
  std::string cut = ServerText(R"({"error":")" + cyrillic + R"("})");
  EXPECT_EQ(cut, cyrillic.substr(0, 400));  // 200 two-byte characters, none split
  EXPECT_EQ(ServerText("plain text"), "");
}

}  // namespace
}  // namespace zelvo::store
