#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/linux/browser_args.h"
#include "desktop/linux/open_url.h"
#include "desktop/linux/page_shim.h"
#include "desktop/linux/web_address.h"
#include "desktop/linux/webview.h"

namespace zelvo::desktop {
namespace {

TEST(AllowNavTest, ClassifiesAddresses) {
  struct Case {
    std::string_view address;
    NavClass want;
  };
  const Case cases[] = {
      {"https://zelvo.invalid/web/", NavClass::kOurs},
      {"https://ZELVO.invalid/web/call/call.html?p=3#x", NavClass::kOurs},
      {"https://zelvo.invalid", NavClass::kOurs},
      {"https://zelvo.invalid:443/web/", NavClass::kOutside},  // a port is another place
      {"https://zelvo.invalid:/web/", NavClass::kOutside},
      {"https://example.com/", NavClass::kOutside},
      {"https://[::1]:8443/x", NavClass::kOutside},
      {"http://zelvo.invalid/web/", NavClass::kRefused},
      {"http://example.com/", NavClass::kRefused},
      {"about:blank", NavClass::kRefused},
      {"data:text/html,hi", NavClass::kRefused},
      {"javascript:alert(1)", NavClass::kRefused},
      {"https://user@zelvo.invalid/web/", NavClass::kRefused},
      {"https://user:pw@example.com/", NavClass::kRefused},
      {"https:///web/", NavClass::kRefused},
      {"https:/web/", NavClass::kRefused},
      {"https:opaque", NavClass::kRefused},
      {"https://zelvo.invalid/web/%zz", NavClass::kRefused},
      {"https://zelvo.invalid/web/ x", NavClass::kRefused},
      {"https://zelvo.invalid:44a/", NavClass::kRefused},
      {"//zelvo.invalid/web/", NavClass::kRefused},
      {"", NavClass::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(AllowNav(c.address, "zelvo.invalid"), c.want);
  }
}

TEST(OpenURLTest, RefusesAllButOutsideHttpsAddresses) {
  for (std::string address : {std::string("https://zelvo.invalid/web/"), std::string("http://example.com/"),
                              "https://example.com/" + std::string(2049 - 20, 'a')}) {
    SCOPED_TRACE(address.substr(0, 40));
    Status s = OpenURL(address, "zelvo.invalid");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrLinkDoesNotOpen()));
  }
}

TEST(RespHeadersTest, ContentTypeFirstThenNamesAscending) {
  auto headers = RespHeaders("text/javascript; charset=utf-8",
                             {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"},
                              {"Referrer-Policy", "no-referrer"}});
  std::vector<std::pair<std::string, std::string>> want = {{"Content-Type", "text/javascript; charset=utf-8"},
                                                           {"Cache-Control", "no-store"},
                                                           {"Referrer-Policy", "no-referrer"},
                                                           {"X-Content-Type-Options", "nosniff"}};
  EXPECT_EQ(headers, want);
}

TEST(BrowserArgsTest, PipeOnlyAndSandboxOffOnlyForRoot) {
  auto has = [](const std::vector<std::string>& args, std::string_view a) {
    return std::find(args.begin(), args.end(), a) != args.end();
  };
  std::vector<std::string> user = BrowserArgs({"/data/wv2", "relay.test", false, false, false});
  EXPECT_TRUE(has(user, "--remote-debugging-pipe"));
  EXPECT_TRUE(has(user, "--user-data-dir=/data/wv2"));
  EXPECT_TRUE(has(user, "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE relay.test"));
  // about:blank as the app address opens an ordinary tabbed window.
  EXPECT_TRUE(has(user, "--app=data:text/html,"));
  // Rings and calls must not be throttled while the window is hidden.
  EXPECT_TRUE(has(user, "--disable-background-timer-throttling"));
  EXPECT_TRUE(has(user, "--disable-renderer-backgrounding"));
  EXPECT_TRUE(has(user, "--disable-backgrounding-occluded-windows"));
  for (const std::string& a : user) EXPECT_FALSE(a.starts_with("--class=")) << a;
  EXPECT_TRUE(has(BrowserArgs({"/data/wv2", "", false, false, false, "ZelvoTest1"}), "--class=ZelvoTest1"));
  EXPECT_FALSE(has(user, "--no-sandbox"));
  for (const std::string& a : user) EXPECT_FALSE(a.starts_with("--remote-debugging-port")) << a;

  std::vector<std::string> root = BrowserArgs({"/data/wv2", "", true, true, false});
  EXPECT_TRUE(has(root, "--no-sandbox"));
  EXPECT_TRUE(has(root, "--headless=new"));
  EXPECT_TRUE(has(root, "--host-resolver-rules=MAP * ~NOTFOUND"));
}

TEST(PageShimTest, DeliveryQuotesTheTextAsAStringLiteral) {
  EXPECT_EQ(DeliverExpression(R"({"a":"</script>"})"), R"(__zelvoDeliver("{\"a\":\"\u003c/script\u003e\"}"))");
  EXPECT_EQ(DeliverExpression("line\u2028break"), R"(__zelvoDeliver("line\u2028break"))");
}

}  // namespace
}  // namespace zelvo::desktop
