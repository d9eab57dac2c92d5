// zelvo-devhost's line protocol over the real page server and bridge: the
// answers the page tests rely on, and clear errors for lines it cannot take.
#include "devhost/devhost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <filesystem>
#include <deque>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/json_value.h"
#include "core/ids.h"
#include "devhost/web_session.h"

namespace zelvo::devhost {
namespace {

// An output stream whose complete lines a test takes one by one.
class Lines : public std::streambuf {
 public:
  // Takes the oldest complete line. On a timeout the text returned is not JSON, so Parsed then
  // fails the test and shows it.
  std::string Next() {
    std::unique_lock lock(mu_);
    // A bound for a broken build, not a wait the test relies on.
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !lines_.empty(); })) return "(no line)";
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  bool Empty() {
    std::lock_guard lock(mu_);
    return lines_.empty();
  }

 protected:
  // The buffer sets no put area, so every character written to the stream arrives here. Text
  // becomes visible to Next at its newline; until then it stays in partial_.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    std::lock_guard lock(mu_);
    if (c == '\n') {
      lines_.push_back(std::move(partial_));
      // A moved-from string has an unspecified value, so it is emptied before the next line
      // starts.
      partial_.clear();
      cv_.notify_all();
    } else {
      partial_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::string partial_;
};

// A missing member and a JSON null look the same to the caller. The result refers into obj, so obj
// must outlive its use; a temporary from Parsed lasts to the end of the full expression, which is
// long enough for the calls below. The static null keeps the fallback reference valid.
const json::Value& At(const json::Value& obj, std::string_view name) {
  static const json::Value kNull;
  for (const json::Member& m : obj.as_object()) {
    if (m.name == name) return m.value;
  }
  return kNull;
}

json::Value Parsed(const std::string& line) {
  Result<json::Value> v = json::Parse(line);
  EXPECT_TRUE(v.has_value()) << line;
  return v ? *v : json::Value();
}

class DevHostTest : public ::testing::Test {
 protected:
  // The order matters: the host writes to out_, which writes to lines_, so the host must be built
  // last and destroyed first.
  Lines lines_;
  std::ostream out_{&lines_};
  DevHost host_{pagebridge::EmbeddedAssets(), Settings{}, out_};
};

TEST_F(DevHostTest, AnswersAssetRequestsWithTheProgramsAnswer) {
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  for (const Case& c : {Case{"/web/host.js", 200, "text/javascript; charset=utf-8"},
                        Case{"/web/theme.css", 200, "text/css; charset=utf-8"},
                        Case{"/web/fonts/inter-cyrillic.woff2", 200, "font/woff2"},
                        Case{"/web/worker.js", 404, "text/plain; charset=utf-8"},
                        Case{"/web/../etc/passwd", 404, "text/plain; charset=utf-8"}}) {
    // The number in "q" comes back in the answer, which ties the answer to its request. Paths that
    // name no asset get a normal 404 answer, not an error line.
    host_.Line(R"({"q": 7, "path": ")" + c.path + R"("})");
    json::Value answer = Parsed(lines_.Next());
    EXPECT_EQ(At(answer, "q").as_int(), 7) << c.path;
    EXPECT_EQ(At(answer, "status").as_int(), c.status) << c.path;
    EXPECT_EQ(At(answer, "type").as_string(), c.type) << c.path;
    EXPECT_EQ(At(answer, "headers").as_object().size(), 5u) << c.path;
    // The expected body comes from the page server's own function with the same default settings
    // the host has. The comparison is in Base64 because bodies such as fonts are binary.
    pagebridge::AssetAnswer want = pagebridge::Asset(c.path, Settings{}.media_host, Settings{}.version);
    EXPECT_EQ(At(answer, "b64").as_string(), Base64(AsBytes(want.body))) << c.path;
  }
}

TEST_F(DevHostTest, RefusesLinesItCannotTakeAndGoesOn) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Just the start of each message is compared, since some go on with details. The line with "%%"
  // also names call 9, which does not exist, yet the complaint is about "r64": the value is
  // decoded before the call is looked up.
  for (const Case& c : {Case{"not json", "devhost: json:"},
                        Case{"[1]", "devhost: a line must be a JSON object"},
                        Case{R"({"page": 5})", R"(devhost: "page" must be a string)"},
                        Case{R"({"path": "/web/a.js"})", "devhost: an asset request needs"},
                        Case{R"({"reply": "x"})", R"(devhost: "reply" must be the number of a call)"},
                        Case{R"({"reply": 9, "r": 1})", "devhost: no call 9 is waiting"},
                        Case{R"({"reply": 9, "r64": "%%"})", R"(devhost: "r64")"},
                        Case{R"({"event": 1})", R"(devhost: "event" must be a string)"},
                        Case{R"({"other": 1})", "devhost: a line needs one of"}}) {
    host_.Line(c.line);
    json::Value answer = Parsed(lines_.Next());
    ASSERT_TRUE(At(answer, "error").is_string()) << c.line;
    EXPECT_TRUE(At(answer, "error").as_string().starts_with(c.error)) << c.line << " → " << At(answer, "error").as_string();
  }
  host_.Line(R"({"q": 1, "path": "/web/rpc.js"})");
  EXPECT_EQ(At(Parsed(lines_.Next()), "status").as_int(), 200);
}

TEST_F(DevHostTest, CarriesSessionAndDeskCallsToTheTestAndRepliesToThePage) {
  // This call is answered by no line and takes no call number: the next line out belongs to
  // sendPhoto and carries number 1.
  host_.Line(R"({"page": "{\"gen\":41,\"id\":0,\"m\":\"desk.page\"}"})");
  // "page" holds the page's message as a string, so its JSON is escaped inside the line's JSON.
  // The host adds its own call number and drops the page's gen and id, which it must remember for
  // the answer.
  host_.Line(R"({"page": "{\"gen\":41,\"id\":3,\"m\":\"sendPhoto\",\"a\":{\"chat\":\"c\"},\"b64\":\"AAEC\"}"})");
  EXPECT_EQ(lines_.Next(), R"({"a":{"chat":"c"},"b64":"AAEC","call":1,"m":"sendPhoto"})");
  host_.Line(R"({"reply": 1, "r": {"ok": true}})");
  // The reply named call 1; the host turned that back into the page's id 3 and generation 41.
  EXPECT_EQ(At(Parsed(lines_.Next()), "post").as_string(), R"({"gen":41,"id":3,"r":{"ok":true}})");

  struct Case {
    std::string reply;
    std::string post;
  };
  for (const Case& c : {Case{R"("r64": "AAEC")", R"({"gen":41,"id":5,"r64":"AAEC"})"},
                        Case{R"("r64": null)", R"({"gen":41,"id":5,"r64":null})"},
                        Case{R"("err": "refused")", R"({"err":"refused","gen":41,"id":5})"},
                        Case{R"("err": "чат не найден", "code": {"k": "err.chat.none"})",
                             R"({"code":{"k":"err.chat.none"},"err":"чат не найден","gen":41,"id":5})"}}) {
    host_.Line(R"({"page": "{\"gen\":41,\"id\":5,\"m\":\"x\"}"})");
    json::Value call = Parsed(lines_.Next());
    // The page id is 5 in every round but the host's number moves on, so it is read from the line
    // instead of being assumed.
    int64_t n = At(call, "call").as_int();
    host_.Line(R"({"reply": )" + std::to_string(n) + ", " + c.reply + "}");
    json::Value post = Parsed(lines_.Next());
    EXPECT_EQ(At(post, "post").as_string(), c.post) << c.reply;
  }

  host_.Line(R"({"page": "{\"gen\":41,\"id\":1000000007,\"m\":\"desk.info\"}"})");
  json::Value call = Parsed(lines_.Next());
  EXPECT_EQ(At(call, "m").as_string(), "desk.info");
  EXPECT_TRUE(At(call, "a").is_null());
  host_.Line(R"({"reply": )" + std::to_string(At(call, "call").as_int()) + R"(, "r": {"sysLang": "ru"}})");
  // The answer to desk.info is posted with gen -1 in place of the page's 41. The web mode test
  // gets the same with the small id 3, so it does not depend on the large id.
  EXPECT_EQ(At(Parsed(lines_.Next()), "post").as_string(), R"({"gen":-1,"id":1000000007,"r":{"sysLang":"ru"}})");

  host_.Line(R"({"event": "change", "d": {"chat": 1}})");
  // The event line names no generation; the host adds the page's current one.
  EXPECT_EQ(At(Parsed(lines_.Next()), "post").as_string(), R"({"d":{"chat":1},"ev":"change","gen":41})");
}

TEST_F(DevHostTest, CallsFailOnceTheInputEnds) {
  host_.Line(R"({"page": "{\"gen\":1,\"id\":0,\"m\":\"desk.page\"}"})");
  host_.Line(R"({"page": "{\"gen\":1,\"id\":2,\"m\":\"wait\"}"})");
  EXPECT_EQ(At(Parsed(lines_.Next()), "m").as_string(), "wait");
  host_.EndInput();
  // The call that was still waiting is failed instead of being left open. The later call is failed
  // straight away, without first being written out as a call line.
  EXPECT_EQ(At(Parsed(lines_.Next()), "post").as_string(), R"({"err":"devhost: input ended","gen":1,"id":2})");
  host_.Line(R"({"page": "{\"gen\":1,\"id\":3,\"m\":\"later\"}"})");
  EXPECT_EQ(At(Parsed(lines_.Next()), "post").as_string(), R"({"err":"devhost: input ended","gen":1,"id":3})");
}

// The web-host mode: session calls reach the real account session on a data
// root (no relay is needed for a fresh desktop), host-local calls still go
// to the test, and the session's events reach the page.
TEST(DevHostWebMode, TheRealSessionAnswersTheSessionCalls) {
  namespace fs = std::filesystem;
  // A new id for each run keeps runs apart. The root lies one level down so that removing its
  // parent at the end takes everything along.
  const fs::path root = fs::path(::testing::TempDir()) / ("devhost-" + core::NewID()) / "root";
  Lines lines;
  std::ostream out(&lines);
  std::shared_ptr<webhost::Guest> guest;
  Settings settings;
  // The host calls this while it is being constructed, which is why guest can be asserted on the
  // line after the constructor.
  settings.session = [&](EventFn events) -> std::shared_ptr<pagebridge::Dispatcher> {
    Result<WebSessionHandle> h = OpenWebSession({root, "http://127.0.0.1:9", ""}, std::move(events));
    EXPECT_TRUE(h) << h.error().Message();
    guest = h->guest;
    return h->calls;
  };
  {
    DevHost host(pagebridge::EmbeddedAssets(), settings, out);
    ASSERT_TRUE(guest);
    host.Line(R"({"page": "{\"gen\":7,\"id\":0,\"m\":\"desk.page\"}"})");
    host.Line(R"({"page": "{\"gen\":7,\"id\":1,\"m\":\"start\",\"a\":{\"base\":\"https://zelvo.invalid\"}}"})");
    // The members of "r" are not in alphabetical order, unlike the rest of the post: the session's
    // own JSON text is passed on as it is.
    EXPECT_EQ(At(Parsed(lines.Next()), "post").as_string(),
              R"({"gen":7,"id":1,"r":{"id":"","name":"","web":false,"fresh":true}})");
    host.Line(R"({"page": "{\"gen\":7,\"id\":2,\"m\":\"link\",\"a\":{\"name\":5}}"})");
    // The post is a string that holds JSON, so it is parsed a second time to reach the error code.
    json::Value refused = Parsed(At(Parsed(lines.Next()), "post").as_string());
    EXPECT_EQ(At(At(refused, "code"), "k").as_string(), "err.web.badArgs");
    host.Line(R"({"page": "{\"gen\":7,\"id\":3,\"m\":\"desk.info\"}"})");
    json::Value call = Parsed(lines.Next());
    EXPECT_EQ(At(call, "m").as_string(), "desk.info") << "host-local calls still go to the test";
    host.Line(R"({"reply": )" + std::to_string(At(call, "call").as_int()) + R"(, "r": {}})");
    EXPECT_EQ(At(Parsed(lines.Next()), "post").as_string(), R"({"gen":-1,"id":3,"r":{}})");
    // The wipe's own notices come back to the page as events.
    host.Line(R"({"page": "{\"gen\":7,\"id\":4,\"m\":\"wipe\"}"})");
    std::vector<std::string> posts;
    // The two events and the reply may come in any order, so three posts are collected first and
    // then searched.
    for (int i = 0; i < 3; ++i) posts.push_back(At(Parsed(lines.Next()), "post").as_string());
    EXPECT_NE(std::find(posts.begin(), posts.end(), R"({"d":{},"ev":"stopRing","gen":7})"), posts.end());
    EXPECT_NE(std::find(posts.begin(), posts.end(), R"({"d":{},"ev":"closeCall","gen":7})"), posts.end());
    EXPECT_NE(std::find(posts.begin(), posts.end(), R"({"gen":7,"id":4,"r":{}})"), posts.end());
    // Once the guest is closed, a call must still be answered, with an error code, and not be left
    // waiting.
    guest->Close();
    host.Line(R"({"page": "{\"gen\":7,\"id\":5,\"m\":\"start\"}"})");
    json::Value closed = Parsed(At(Parsed(lines.Next()), "post").as_string());
    EXPECT_EQ(At(At(closed, "code"), "k").as_string(), "err.web.closed");
  }
  // Exactly read and write for the owner, 0600; any further bit fails the comparison.
  EXPECT_EQ(fs::status(root / "vault.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::error_code ignored;
  // The overload with an error code does not throw, so a failed cleanup does not fail the test.
  fs::remove_all(root.parent_path(), ignored);
}

}  // namespace
}  // namespace zelvo::devhost
