/*
 * Feeds ReadFileID reply bodies and checks that it hands back the id only when that is the strict,
 * unpadded Base64url text of sixteen bytes, and an error otherwise.
 */
#include "store/relay_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/encoding.h"
#include "core/errors.h"

namespace zelvo::store {
namespace {

std::string IDBody(std::string_view id) { return R"({"id":")" + std::string(id) + R"("})"; }

TEST(ReadFileID, TakesOnlyStrictBase64OfSixteenBytes) {
  const std::string good = Base64Url(Bytes(16, 0xA5));
  std::string loose_tail = good;
  // 'B' is 000001, while the 22nd character holds just two bits of data, so its four low bits have
  // to be zero.
  loose_tail.back() = 'B';  // 'A'..'P' carry unused low bits in the last character
  struct Case {
    const char* name;
    std::string id;
    bool ok;
  };
  // Sixteen bytes make 22 characters. The "standard alphabet" id has that length too and ends in
  // 'A', so its '+' characters alone are wrong.
  const std::vector<Case> cases = {
      {"sixteen bytes", good, true},
      {"fifteen bytes", Base64Url(Bytes(15, 0xA5)), false},
      {"seventeen bytes", Base64Url(Bytes(17, 0xA5)), false},
      {"thirty-two bytes", Base64Url(Bytes(32, 0xA5)), false},
      {"empty", "", false},
      {"padded", good + "==", false},
      {"standard alphabet", std::string(21, '+') + "A", false},
      {"unused bits set", loose_tail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> id = ReadFileID(IDBody(c.id));
    ASSERT_EQ(id.has_value(), c.ok);
    if (id) {
      EXPECT_EQ(*id, c.id);
    } else {
      EXPECT_TRUE(id.error().Is(core::ErrServerReply())) << id.error().Message();
    }
  }
}

TEST(ReadFileID, BodyOfAnotherFormIsAnError) {
  for (const char* body : {"", "{}", R"({"id":16})", "[]", "not json"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(ReadFileID(body).has_value());
  }
}

}  // namespace
}  // namespace zelvo::store
