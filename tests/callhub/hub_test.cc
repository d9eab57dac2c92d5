// The hub object: dispatch, page numbers, staleness and the theme.
#include <gtest/gtest.h>

#include "support/hub_world.h"
#include "support/page_records.h"

namespace zelvo::callhub {
namespace {

using testing::HubWorld;

class HubTest : public HubWorld {};

// Paths are matched whole and by exact case: a trailing slash, a doubled slash or capital letters
// already make another path.
TEST_F(HubTest, PathsWithoutARouteAnswerNotFound) {
  for (const char* path : {"/api", "/api/", "/api/nope", "/", "/web/call/call.html", "/api/state/", "/api//state",
                           "/API/state", "/api/gcall/unknown"}) {
    for (const char* method : {"GET", "POST"}) {
      Request req;
      req.method = method;
      req.target = std::string(path) + "?p=1";
      Response resp;
      hub_->ServeHTTP(resp, req);
      EXPECT_EQ(resp.status, 404) << path;
      EXPECT_EQ(resp.body, "404 page not found\n") << path;
    }
  }
}

TEST_F(HubTest, RoutesIgnoreTheMethodAndAnswer200) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    Request req;
    req.method = method;
    req.target = "/api/connected";
    Response resp;
    hub_->ServeHTTP(resp, req);
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, "{}");
  }
}

TEST_F(HubTest, PageNumbersNeverRepeatAcrossHubs) {
  const int64_t a = HubInternals::NewPage(*hub_, "c:1");
  // It shares the engine, UI, clock, scheduler and spawner with hub_, so only the hub object
  // itself differs.
  Hub other(engine_, ui_, [] { return std::string("ru"); }, HubOptions{.clock = &clock_, .scheduler = &sched_,
                                                                      .spawner = &jobs_});
  const int64_t b = HubInternals::NewPage(other, "c:1");
  // Back on the first hub the number still goes past the other hub's, so both draw from one
  // sequence.
  const int64_t c = HubInternals::NewPage(*hub_, "c:2");
  EXPECT_GT(b, a);
  EXPECT_GT(c, b);
  // The other hub's page is stale here, and the reverse.
  EXPECT_TRUE(HubInternals::StaleKey(*hub_, "/api/state?p=" + std::to_string(b), ""));
  EXPECT_TRUE(HubInternals::StaleKey(other, "/api/state?p=" + std::to_string(c), ""));
}

// Getting a number and being shown are separate steps. A page can be shown only while no newer one
// has been made, and reopened only after it was shown.
TEST_F(HubTest, OvertakenPagesAreNeverShownAndUnshownOnesNotReopened) {
  const int64_t first = HubInternals::NewPage(*hub_, "c:a");
  EXPECT_FALSE(HubInternals::Reopen(*hub_, "c:a"));  // not shown yet
  const int64_t second = HubInternals::NewPage(*hub_, "c:b");
  // The second page has its number already, so showing the first one now must do nothing.
  HubInternals::ShowPage(*hub_, first);
  EXPECT_TRUE(ui_.Take().empty());
  HubInternals::ShowPage(*hub_, second);
  EXPECT_FALSE(HubInternals::Reopen(*hub_, "c:a"));
  EXPECT_TRUE(HubInternals::Reopen(*hub_, "c:b"));
  const std::string open = "open /web/call/call.html " + std::to_string(second);
  // The same line twice: once from ShowPage and once from the reopening that was allowed. The
  // refused attempts left no entry.
  EXPECT_EQ(ui_.Take(), (std::vector<std::string>{open, open}));
}

// A number must equal the current one exactly, so n - 1 is stale and digits followed by a letter
// do not count as a number. With the right number, a call key that is not empty must match too.
TEST_F(HubTest, StalenessFollowsTheQueryNumberAndKey) {
  const int64_t n = HubInternals::NewPage(*hub_, "c:abc");
  const std::string p = std::to_string(n);
  struct Case {
    std::string target;
    std::string key;
    bool stale;
  } cases[] = {
      {"/api/state", "c:other", false},            // no "p": accepted by every route
      {"/api/state?p=", "c:other", false},         // an empty one too
      {"/api/state?p=x", "", true},                // not a number
      {"/api/state?p=" + p + "x", "", true},
      {"/api/state?p=" + std::to_string(n - 1), "", true},
      {"/api/state?p=" + p, "", false},
      {"/api/state?p=" + p, "c:abc", false},
      {"/api/state?p=" + p, "c:other", true},
      {"/api/state?a=1&p=" + p + "&b=2", "c:abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HubInternals::StaleKey(*hub_, c.target, c.key), c.stale) << c.target;
  // A dropped page keeps its number: requests with no call key still pass.
  HubInternals::DropPage(*hub_, "c:abc");
  EXPECT_FALSE(HubInternals::StaleKey(*hub_, "/api/state?p=" + p, ""));
  // With the page dropped, its own former key no longer matches.
  EXPECT_TRUE(HubInternals::StaleKey(*hub_, "/api/state?p=" + p, "c:abc"));
}

// The value is compared exactly. Another case, a trailing space or an unknown word gives the empty
// string, just as having no function does.
TEST_F(HubTest, OnlyLightAndDarkReachThePages) {
  EXPECT_EQ(HubInternals::ThemeNow(*hub_), "");
  struct Case {
    std::string given, shown;
  } cases[] = {{"light", "light"}, {"dark", "dark"}, {"Dark", ""}, {"", ""}, {"light ", ""}, {"blue", ""}};
  for (const Case& c : cases) {
    // The lambda keeps a copy of the string, so it does not depend on the table row.
    hub_->SetThemeFunc([t = c.given] { return t; });
    EXPECT_EQ(HubInternals::ThemeNow(*hub_), c.shown) << c.given;
  }
  hub_->SetThemeFunc(nullptr);
  EXPECT_EQ(HubInternals::ThemeNow(*hub_), "");
}

}  // namespace
}  // namespace zelvo::callhub
