/*
 * Checks the string rules around the browser window: which addresses it may go to, which may be
 * opened outside, the order of response headers, the browser's start flags, and the quoting of
 * text into a script call. Each test gives literal input to a function and compares what comes
 * back, so the tests share no state and can run in any order. The address tests take zelvo.invalid
 * as the app's own host; the .invalid ending is reserved and does not resolve.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/linux/browser_args.h"
#include "desktop/linux/open_url.h"
#include "desktop/linux/page_shim.h"
#include "desktop/linux/web_address.h"
#include "desktop/linux/webview.h"

namespace zelvo::desktop {
namespace {

// In this table an address is ours with https and exactly the app's host, in any letter case and
// with no port, not even an empty one. Well-formed https addresses elsewhere are outside. Another
// scheme, a user name, a missing host or a malformed part is refused, even when the host is ours.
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
  // The first address is the app's own and the second is not https. The third is refused for its
  // length alone: the prefix has 20 characters and 2029 follow, 2049 in all, one more than 2048.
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
  // In plain ascending order Cache-Control would come before Content-Type, so the first place of
  // Content-Type is a rule of its own.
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
  // Every connection but the media server's goes to a proxy that cannot
  // be reached, and no flag the browser warns its user about is given.
  EXPECT_TRUE(has(user, "--proxy-server=http://255.255.255.255:9"));
  EXPECT_TRUE(has(user, "--proxy-bypass-list=relay.test"));
  EXPECT_TRUE(has(user, "--dns-prefetch-disable"));
  for (const std::string& a : user) {
    EXPECT_FALSE(a.starts_with("--host-resolver-rules") || a == "--test-type" || a == "--no-proxy-server") << a;
  }
  // A media server with a port: its host is bypassed.
  EXPECT_TRUE(has(BrowserArgs({"/data/wv2", "127.0.0.1:47443", false, false, false}), "--proxy-bypass-list=127.0.0.1"));
  // An IPv6 host keeps its brackets, and only the colon after them begins the port; a cut at the
  // first colon would leave just "[".
  EXPECT_TRUE(has(BrowserArgs({"/data/wv2", "[::1]:47443", false, false, false}), "--proxy-bypass-list=[::1]"));
  // The browser starts with no window and lives on without one; each app
  // window is asked for by a second start on the same profile, and
  // about:blank as the app address would open an ordinary tabbed window.
  EXPECT_TRUE(has(user, "--no-startup-window"));
  for (const std::string& a : user) EXPECT_FALSE(a.starts_with("--app")) << a;
  // The whole list is compared, so an extra flag or another order fails as well. The profile
  // folder must be the running browser's, or the second start would not reach it.
  EXPECT_EQ(AppWindowArgs("/data/wv2", false),
            (std::vector<std::string>{"--user-data-dir=/data/wv2", "--app=data:text/html,"}));
  EXPECT_EQ(AppWindowArgs("/data/wv2", true),
            (std::vector<std::string>{"--user-data-dir=/data/wv2", "--no-sandbox", "--app=data:text/html,"}));
  // Rings and calls must not be throttled while the window is hidden.
  EXPECT_TRUE(has(user, "--disable-background-timer-throttling"));
  EXPECT_TRUE(has(user, "--disable-renderer-backgrounding"));
  EXPECT_TRUE(has(user, "--disable-backgrounding-occluded-windows"));
  for (const std::string& a : user) EXPECT_FALSE(a.starts_with("--class=")) << a;
  // The window class flag is given only when a name for it is set.
  EXPECT_TRUE(has(BrowserArgs({"/data/wv2", "", false, false, false, "ZelvoTest1"}), "--class=ZelvoTest1"));
  EXPECT_FALSE(has(user, "--no-sandbox"));
  // A debugging port could be reached by other programs on the computer, while the pipe belongs to
  // the process that started the browser.
  for (const std::string& a : user) EXPECT_FALSE(a.starts_with("--remote-debugging-port")) << a;

  // With no media host there is no bypass list, so nothing is exempt from the unreachable proxy. A
  // headless start also leaves out --no-startup-window.
  std::vector<std::string> root = BrowserArgs({"/data/wv2", "", true, true, false});
  EXPECT_TRUE(has(root, "--no-sandbox"));
  EXPECT_TRUE(has(root, "--headless=new"));
  EXPECT_FALSE(has(root, "--no-startup-window"));
  EXPECT_TRUE(has(root, "--proxy-server=http://255.255.255.255:9"));
  for (const std::string& a : root) EXPECT_FALSE(a.starts_with("--proxy-bypass-list")) << a;
}

TEST(PageShimTest, DeliveryQuotesTheTextAsAStringLiteral) {
  EXPECT_EQ(DeliverExpression(R"({"a":"</script>"})"), R"(__zelvoDeliver("{\"a\":\"\u003c/script\u003e\"}"))");
  EXPECT_EQ(DeliverExpression("line\u2028break"), R"(__zelvoDeliver("line\u2028break"))");
}

}  // namespace
}  // namespace zelvo::desktop
