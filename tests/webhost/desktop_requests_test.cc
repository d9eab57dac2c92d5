// On the desktop (a linked device) the contact requests made inside groups
// belong to the phone: asking and accepting are refused and declining does
// nothing, each without changing a record on the engine's disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webhost/support/method_world.h"

namespace zelvo::webhost {
namespace {

class DesktopRequests : public testing::MethodWorld {};

TEST_F(DesktopRequests, RequestMethodsLeaveEveryRecordAsItWas) {
  core::Account bob = core::NewAccount();
  Connect("00000000000000b0", bob);
  struct Row {
    std::string method;
    std::string args;
    std::string want;  // the error key, or "" for the reply {}
  };
  const std::vector<Row> rows = {
      {"askContact", R"({"g":"00000000000000000000000000000000","key":"00","text":"привет"})", "err.core.notPrimary"},
      {"askContact", "{}", "err.core.notPrimary"},
      {"acceptRequest", R"({"cid":"00000000000000b0"})", "err.core.notPrimary"},
      {"acceptRequest", "[]", "err.core.notPrimary"},
      {"declineRequest", R"({"cid":"00000000000000b0"})", ""},
      {"declineRequest", R"({"cid":"00000000000000ff"})", ""},
      {"gjoin", "{}", ""},
      {"call", R"({"cid":"00000000000000b0","kind":"audio"})", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.args);
    const std::map<std::string, Bytes> before = Records();
    if (row.want.empty()) {
      EXPECT_EQ(Reply(row.method, row.args), "{}");
    } else {
      EXPECT_EQ(ErrKey(row.method, row.args), row.want);
    }
    EXPECT_TRUE(Records() == before) << "a stored record changed";
  }
}

}  // namespace
}  // namespace zelvo::webhost
