// The web view against the real Chromium, headless: one browser for the
// suite, the test page from tests/data/webview.
#include <png.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "webview_fixture.h"

namespace zelvo::desktop {
namespace {

std::vector<std::string> strings(const json::Value& v) {
  std::vector<std::string> out;
  if (Status s = json::ReadValue(v, out); !s) ADD_FAILURE() << s.error().Message();
  return out;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Sets an environment variable the browser inherits, for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* was = getenv(name)) saved_ = was;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { saved_ ? setenv(name_, saved_->c_str(), 1) : unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A new empty folder named from `prefix`; empty when it cannot be made.
std::filesystem::path newFolder(std::string prefix) {
  prefix += "-XXXXXX";
  return mkdtemp(prefix.data()) != nullptr ? std::filesystem::path(prefix) : std::filesystem::path();
}

// The files under `dir` whose names end in `suffix`.
size_t filesEndingIn(const std::filesystem::path& dir, std::string_view suffix) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (it->path().filename().string().ends_with(suffix)) ++n;
  }
  return n;
}

// Polls until `probe` holds, within a generous bound: the browser writes
// on its own time.
bool eventually(const std::function<bool()>& probe) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!probe()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rig_ = BrowserRig::Start().release(); }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override {
    if (!rig_) GTEST_SKIP() << "no browser";
  }
  static BrowserRig* rig_;
};
BrowserRig* WebViewTest::rig_ = nullptr;

TEST_F(WebViewTest, CallsGetRepliesAndEventsInOrderAcrossAReload) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(5));
  ASSERT_EQ(r.core().Gen(), 5);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(r.Eval("page.send({gen: 5, id: " + std::to_string(i) + ", m: 'echo', a: {n: " + std::to_string(i) +
                       "}})"));
  }
  Result<json::Value> replies = r.Eval("page.until(3)");
  ASSERT_TRUE(replies) << replies.error().Message();
  std::vector<std::string> reply_texts = strings(*replies);
  std::set<std::string> got(reply_texts.begin(), reply_texts.end());
  EXPECT_EQ(got, (std::set<std::string>{R"({"gen":5,"id":1,"r":{"n":1}})", R"({"gen":5,"id":2,"r":{"n":2}})",
                                        R"({"gen":5,"id":3,"r":{"n":3}})"}));

  // Events keep the order in which the host raised them.
  for (int i = 0; i < 20; ++i) r.core().Event("tick", json::RawJson{std::to_string(i)});
  Result<json::Value> all = r.Eval("page.until(23)");
  ASSERT_TRUE(all) << all.error().Message();
  std::vector<std::string> texts = strings(*all);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(texts[3 + i], R"({"d":)" + std::to_string(i) + R"(,"ev":"tick","gen":5})");
  }

  // Bytes travel as base64 both ways.
  ASSERT_TRUE(r.Eval("page.send({gen: 5, id: 4, m: 'bytes', b64: 'AAEC/w=='})"));
  Result<json::Value> with_bytes = r.Eval("page.until(24)");
  ASSERT_TRUE(with_bytes);
  EXPECT_EQ(strings(*with_bytes).back(), R"({"gen":5,"id":4,"r64":"AAEC/w=="})");

  // The page reloads with a new generation: a call of the old one is
  // dropped, and the new page hears only what was meant for it.
  ASSERT_TRUE(r.LoadPage(6));
  ASSERT_TRUE(r.Eval("page.send({gen: 5, id: 7, m: 'echo', a: 'old'})"));
  ASSERT_TRUE(r.Eval("page.send({gen: 6, id: 8, m: 'echo', a: 'new'})"));
  r.core().Event("after", json::RawJson{"true"});
  Result<json::Value> fresh = r.Eval("page.until(2)");
  ASSERT_TRUE(fresh) << fresh.error().Message();
  std::vector<std::string> fresh_texts = strings(*fresh);
  std::sort(fresh_texts.begin(), fresh_texts.end());
  EXPECT_EQ(fresh_texts, (std::vector<std::string>{R"({"d":true,"ev":"after","gen":6})",
                                                   R"({"gen":6,"id":8,"r":"new"})"}));
}

// A byte call far larger than one read of the pipe, both ways: the host
// gets the page's bytes exactly, and the page the same base64 back.
TEST_F(WebViewTest, AMegabyteByteCallComesBackWhole) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(11));
  Result<json::Value> same = r.Eval(
      "(async () => { const b = new Uint8Array(1 << 20);"
      " for (let i = 0; i < b.length; ++i) b[i] = (i * 7 + (i >> 8)) & 255;"
      " let s = ''; for (let i = 0; i < b.length; i += 0x8000)"
      " s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));"
      " const b64 = btoa(s); page.send({gen: 11, id: 1, m: 'bytes', b64});"
      " const reply = JSON.parse((await page.until(1))[0]);"
      " return reply.id === 1 && reply.r64 === b64; })()");
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_TRUE(same->is_bool() && same->as_bool()) << json::Serialize(*same);

  std::vector<pagebridge::EchoDispatcher::Seen> seen = r.echo->seen();
  ASSERT_FALSE(seen.empty());
  ASSERT_TRUE(seen.back().bytes.has_value());
  Bytes want(1 << 20);
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  EXPECT_TRUE(*seen.back().bytes == want);
}

TEST_F(WebViewTest, OnlyTheTopFramesMainWorldReachesTheHost) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(10));
  ASSERT_TRUE(r.Eval("new Promise(ok => { const f = document.getElementById('frame');"
                     " if (f.contentWindow.frameReady) ok(); else f.onload = () => ok(); })"));
  // The frame has no channel of its own; its binding leads nowhere.
  Result<json::Value> frame_view =
      r.Eval("typeof (document.getElementById('frame').contentWindow.chrome || {}).webview");
  ASSERT_TRUE(frame_view);
  EXPECT_EQ(frame_view->as_string(), "undefined");
  ASSERT_TRUE(r.Eval("document.getElementById('frame').contentWindow.__zelvoPost("
                     "JSON.stringify({gen: 10, id: 71, m: 'echo', a: 'from the frame'}))"));

  // An isolated world given the same binding by name.
  Result<json::Value> tree = r.view().Command("Page.getFrameTree", "{}");
  ASSERT_TRUE(tree) << tree.error().Message();
  std::string frame_id;
  for (const json::Member& m : tree->as_object()) {
    for (const json::Member& f : m.value.as_object()) {
      if (f.name != "frame") continue;
      for (const json::Member& id : f.value.as_object()) {
        if (id.name == "id") frame_id = id.value.as_string();
      }
    }
  }
  ASSERT_FALSE(frame_id.empty());
  ASSERT_TRUE(r.view().Command("Runtime.addBinding", R"({"name":"__zelvoPost","executionContextName":"probe"})"));
  Result<json::Value> world =
      r.view().Command("Page.createIsolatedWorld", R"({"frameId":")" + frame_id + R"(","worldName":"probe"})");
  ASSERT_TRUE(world) << world.error().Message();
  int64_t context = 0;
  for (const json::Member& m : world->as_object()) {
    if (m.name == "executionContextId") context = m.value.as_int();
  }
  Result<json::Value> isolated = r.view().Command(
      "Runtime.evaluate",
      R"({"contextId":)" + std::to_string(context) +
          R"js(,"expression":"typeof __zelvoPost === 'function' && (__zelvoPost(JSON.stringify({gen: 10, id: 72, m: 'echo'})), true)","returnByValue":true})js");
  ASSERT_TRUE(isolated) << isolated.error().Message();
  EXPECT_TRUE(contains(json::Serialize(*isolated), "true")) << json::Serialize(*isolated);

  // A call from the page itself comes through after both.
  ASSERT_TRUE(r.Eval("page.send({gen: 10, id: 73, m: 'echo'})"));
  ASSERT_TRUE(r.messages.WaitFor([](const std::string& m) { return contains(m, R"("id":73)"); }));
  for (const std::string& m : r.messages.All()) {
    EXPECT_FALSE(contains(m, R"("id":71)")) << m;
    EXPECT_FALSE(contains(m, R"("id":72)")) << m;
  }
  EXPECT_TRUE(r.log.WaitFor([](const std::string& l) { return contains(l, "не из главного мира"); }));
}

// What the pages stored (local storage, IndexedDB) goes when the host
// clears the virtual host's storage.
TEST_F(WebViewTest, ClearingStorageRemovesWhatThePageStored) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(30));
  ASSERT_TRUE(r.Eval("localStorage.setItem('kept', 'yes'); new Promise((ok, no) => {"
                     " const q = indexedDB.open('zelvo-test', 1);"
                     " q.onupgradeneeded = () => q.result.createObjectStore('s');"
                     " q.onsuccess = () => { q.result.close(); ok(true); }; q.onerror = () => no(q.error); })"));
  Result<json::Value> before = r.Eval("indexedDB.databases().then(d => d.length + ':' + localStorage.length)");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->as_string(), "1:1");

  ASSERT_TRUE(r.view().ClearStorage());
  Result<json::Value> after = r.Eval("indexedDB.databases().then(d => d.length + ':' + localStorage.length)");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->as_string(), "0:0");
}

TEST_F(WebViewTest, NothingOutsideOpensFromThePage) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(20));
  r.log.Clear();
  ASSERT_TRUE(r.Eval("location.href = 'https://example.com/'; true"));
  ASSERT_TRUE(r.log.WaitFor([](const std::string& l) { return contains(l, "переход за пределы страниц отменён"); }));
  // Navigations the host starts are held to the same rule.
  for (std::string_view address : {"https://example.com/", "http://zelvo.invalid/web/index.html?g=21"}) {
    r.log.Clear();
    r.view().Navigate(address);
    ASSERT_TRUE(r.log.WaitFor([](const std::string& l) { return contains(l, "переход за пределы страниц отменён"); }))
        << address;
  }
  // A frame stays within the pages: the security policy stops it before
  // any request, and a frame may move about on the virtual host.
  ASSERT_TRUE(r.Eval("new Promise(ok => { const f = document.getElementById('frame');"
                     " f.onload = () => ok(f.contentWindow.location.pathname); f.src = 'frame.html?again'; })"));
  r.log.Clear();
  ASSERT_TRUE(r.Eval("window.open('https://example.com/', '_blank'); true", /*user_gesture=*/true));
  ASSERT_TRUE(r.log.WaitFor([](const std::string& l) { return contains(l, "новое окно не открыто"); }));

  // The page is still ours and still talks to the host.
  Result<json::Value> where = r.Eval("location.href");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->as_string(), r.view().StartAddress() + "index.html?g=20");
  ASSERT_TRUE(r.Eval("page.send({gen: 20, id: 1, m: 'echo', a: 'still here'})"));
  Result<json::Value> reply = r.Eval("page.until(1)");
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(strings(*reply), std::vector<std::string>{R"({"gen":20,"id":1,"r":"still here"})"});

  // The new window was closed; only the page is left.
  auto pages = [&]() -> size_t {
    Result<json::Value> targets = r.view().Command("Target.getTargets", "{}", /*to_browser=*/true);
    if (!targets) return 0;
    std::string text = json::Serialize(*targets);
    size_t n = 0;
    for (size_t at = text.find(R"("type":"page")"); at != std::string::npos; at = text.find(R"("type":"page")", at + 1)) {
      ++n;
    }
    return n;
  };
  bool one_page = false;
  // Closing is asynchronous; each look is one round trip to the browser.
  for (int attempt = 0; attempt < 500 && !one_page; ++attempt) one_page = pages() == 1;
  EXPECT_TRUE(one_page);
}

TEST_F(WebViewTest, MicrophoneAndCameraAreGrantedAndNothingElse) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(30));
  Result<json::Value> states = r.Eval(
      "Promise.all(['microphone', 'camera', 'geolocation', 'notifications']"
      ".map(name => navigator.permissions.query({name}).then(s => name + '=' + s.state)))");
  ASSERT_TRUE(states) << states.error().Message();
  EXPECT_EQ(strings(*states), (std::vector<std::string>{"microphone=granted", "camera=granted",
                                                        "geolocation=denied", "notifications=denied"}));
}

TEST_F(WebViewTest, AnswersCarryTheSecurityHeadersAndRefusedNamesAre404) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(40));
  Result<json::Value> headers = r.Eval(
      "fetch('/web/page.js?x=1').then(a => [String(a.status)].concat([...a.headers].map(h => h.join(': '))))");
  ASSERT_TRUE(headers) << headers.error().Message();
  std::vector<std::string> got = strings(*headers);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "200");
  const std::string want[] = {
      "cache-control: no-store",
      "content-security-policy: default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self'; "
      "img-src 'self' data: blob:; media-src 'self' blob: mediastream:; connect-src 'self' wss://relay.test/sfu; "
      "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'",
      "content-type: text/javascript; charset=utf-8",
      "permissions-policy: camera=(self), microphone=(self), geolocation=()",
      "referrer-policy: no-referrer",
      "x-content-type-options: nosniff",
  };
  for (const std::string& h : want) EXPECT_NE(std::find(got.begin(), got.end(), h), got.end()) << h;

  Result<json::Value> statuses = r.Eval(
      "Promise.all(['/web/worker.js', '/web/idb.js', '/web/nothing.js', '/web/page.JS', '/web/test/page.js',"
      " '/web/version.js', 'https://example.com/web/page.js']"
      ".map(p => fetch(p).then(a => p + ' ' + a.status + ' ' + a.headers.get('cache-control'), () => p + ' refused')))");
  ASSERT_TRUE(statuses) << statuses.error().Message();
  EXPECT_EQ(strings(*statuses),
            (std::vector<std::string>{"/web/worker.js 404 no-store", "/web/idb.js 404 no-store",
                                      "/web/nothing.js 404 no-store", "/web/page.JS 404 no-store",
                                      "/web/test/page.js 404 no-store", "/web/version.js 200 no-store",
                                      "https://example.com/web/page.js refused"}));
}

// Socket inodes of listening TCP and bound UDP sockets in the network
// namespace of process `pid`.
std::set<std::string> listeningInodes(pid_t pid) {
  std::set<std::string> inodes;
  for (std::string table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      bool listening = table.starts_with("udp") || state == "0A";
      if (listening) inodes.insert(inode);
    }
  }
  return inodes;
}

// `root` and every process below it.
std::vector<pid_t> processTree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t pid = atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    closedir(d);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

TEST_F(WebViewTest, TheBrowserListensOnNoPort) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(50));
  std::vector<pid_t> tree = processTree(r.view().BrowserPid());
  EXPECT_GE(tree.size(), 2u) << "the browser runs its page in a process of its own";
  size_t sockets = 0;
  for (pid_t pid : tree) {
    std::set<std::string> listening = listeningInodes(pid);
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fd_dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      char target[256] = {};
      ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      std::string link(target, static_cast<size_t>(n));
      if (!link.starts_with("socket:[")) continue;
      ++sockets;
      std::string inode = link.substr(8, link.size() - 9);
      EXPECT_FALSE(listening.contains(inode)) << "process " << pid << " listens on socket " << inode;
    }
    closedir(d);
  }
  EXPECT_GT(sockets, 0u) << "the pipe and the browser's own channels are sockets; none seen means no check";
}

TEST_F(WebViewTest, ScreenshotShowsThePage) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(60));
  // Wait for a frame with the page's style applied.
  ASSERT_TRUE(r.Eval("new Promise(ok => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))"));
  Result<Bytes> png_bytes = r.view().Capture();
  ASSERT_TRUE(png_bytes) << png_bytes.error().Message();
  std::ofstream(std::filesystem::temp_directory_path() / "zelvo-webview-screenshot.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png_bytes->data()), static_cast<std::streamsize>(png_bytes->size()));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png_bytes->data(), png_bytes->size())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  ASSERT_GE(image.width, 400u);
  ASSERT_GE(image.height, 300u);
  auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * image.width + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The colour block at (0, 0) to (200, 120), white around it.
  for (auto [x, y] : {std::pair{5u, 5u}, {100u, 60u}, {195u, 115u}}) {
    EXPECT_EQ(pixel(x, y), (std::array<int, 3>{18, 180, 86})) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{205u, 5u}, {100u, 125u}, {399u, 250u}}) {
    EXPECT_EQ(pixel(x, y), (std::array<int, 3>{255, 255, 255})) << x << "," << y;
  }
}

// Last in the suite: the page's process crashes, and a reload brings it back.
TEST_F(WebViewTest, ZzPageProcessCrashIsReportedAndAReloadRecovers) {
  BrowserRig& r = *rig_;
  ASSERT_TRUE(r.LoadPage(70));
  r.view().Navigate("chrome://crash");
  ASSERT_TRUE(r.broken.WaitFor([](const std::string& reason) { return reason == "page process"; }));
  EXPECT_TRUE(r.log.WaitFor([](const std::string& l) { return contains(l, "упал процесс страницы"); }));
  ASSERT_TRUE(r.LoadPage(71));
  ASSERT_TRUE(r.Eval("page.send({gen: 71, id: 1, m: 'echo', a: 'back'})"));
  Result<json::Value> reply = r.Eval("page.until(1)");
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(strings(*reply), std::vector<std::string>{R"({"gen":71,"id":1,"r":"back"})"});
}

TEST(WebViewStartTest, BrowserThatGoesAwayIsReported) {
  std::unique_ptr<BrowserRig> rig = BrowserRig::Start();
  ASSERT_TRUE(rig);
  ASSERT_EQ(kill(rig->view().BrowserPid(), SIGKILL), 0);
  ASSERT_TRUE(rig->broken.WaitFor([](const std::string& reason) { return contains(reason, "closed the pipe"); }));
  // Whether the program ends is its own to say (it starts the browser
  // again): the web view's log says nothing of an end.
  for (const std::string& line : rig->log.All()) EXPECT_FALSE(contains(line, "завершается")) << line;
}

// Chromium keeps files of its own in the temporary folder and cannot
// remove them when it is killed: they must land inside the profile, which
// goes with the test, never in the system's temporary folder.
TEST(WebViewStartTest, KilledBrowserLeavesNothingInTheTemporaryFolder) {
  namespace fs = std::filesystem;
  const fs::path outside = newFolder("/tmp/zelvo-webview-tmpdir");
  ASSERT_FALSE(outside.empty());
  // The browser would inherit this folder as its temporary one.
  std::optional<ScopedEnv> tmpdir(std::in_place, "TMPDIR", outside.string());
  auto chromium_files = [](const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().filename().string().starts_with("org.chromium.")) ++n;
    }
    return n;
  };
  fs::path root;
  {
    std::unique_ptr<BrowserRig> rig = BrowserRig::Start();
    ASSERT_TRUE(rig);
    root = rig->root();
    EXPECT_GT(chromium_files(root / "wv2" / "tmp"), 0u) << "the browser's own temporary files";
    ASSERT_EQ(kill(rig->view().BrowserPid(), SIGKILL), 0);
    ASSERT_TRUE(rig->broken.WaitFor([](const std::string& reason) { return contains(reason, "closed the pipe"); }));
  }
  tmpdir.reset();
  EXPECT_EQ(chromium_files(outside), 0u);
  EXPECT_FALSE(fs::exists(root)) << "the profile goes with the test";
  std::error_code ec;
  fs::remove_all(outside, ec);
}

// A browser that went away is started again on the same profile: the page
// is served and the bridge answers as before.
TEST(WebViewStartTest, BrowserThatWentAwayStartsAgain) {
  std::unique_ptr<BrowserRig> rig = BrowserRig::Start();
  ASSERT_TRUE(rig);
  ASSERT_TRUE(rig->LoadPage(80));
  EXPECT_TRUE(rig->view().Running());
  const pid_t first = rig->view().BrowserPid();
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(rig->broken.WaitFor([](const std::string& reason) { return contains(reason, "closed the pipe"); }));
  EXPECT_FALSE(rig->view().Running());

  Status again = rig->view().Restart();
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(rig->view().Running());
  EXPECT_NE(rig->view().BrowserPid(), first);
  ASSERT_TRUE(rig->LoadPage(81));
  ASSERT_TRUE(rig->Eval("page.send({gen: 81, id: 1, m: 'echo', a: 'again'})"));
  Result<json::Value> reply = rig->Eval("page.until(1)");
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(strings(*reply), std::vector<std::string>{R"({"gen":81,"id":1,"r":"again"})"});
  EXPECT_EQ(rig->broken.All().size(), 1u) << "the old browser's end was reported again";
}

// The crash handler runs whatever the switches say: the dump of a crashed
// page (its memory, messages included) lands in the profile, which an
// uninstall removes and whose dumps an erase clears, and never in the
// user's own Chromium folder.
TEST(WebViewStartTest, CrashDumpsStayInTheProfile) {
  namespace fs = std::filesystem;
  const fs::path home = newFolder("/tmp/zelvo-webview-home");
  ASSERT_FALSE(home.empty());
  std::optional<ScopedEnv> user_home(std::in_place, "HOME", home.string());
  std::optional<ScopedEnv> user_config(std::in_place, "XDG_CONFIG_HOME", (home / ".config").string());
  std::unique_ptr<BrowserRig> rig = BrowserRig::Start();
  user_config.reset();
  user_home.reset();
  ASSERT_TRUE(rig);
  ASSERT_TRUE(rig->LoadPage(90));
  rig->view().Navigate("chrome://crash");
  ASSERT_TRUE(rig->broken.WaitFor([](const std::string& reason) { return reason == "page process"; }));
  EXPECT_TRUE(eventually([&] { return filesEndingIn(rig->root() / "wv2" / "Crash Reports", ".dmp") > 0; }));
  EXPECT_EQ(filesEndingIn(home, ".dmp"), 0u);
  EXPECT_FALSE(fs::exists(home / ".config" / "chromium" / "Crash Reports"));
  // An erase takes them.
  Status cleared = rig->view().ClearCrashDumps();
  ASSERT_TRUE(cleared) << cleared.error().Message();
  EXPECT_EQ(filesEndingIn(rig->root() / "wv2", ".dmp"), 0u);
  std::error_code ec;
  fs::remove_all(home, ec);
}

TEST(WebViewStartTest, MissingRuntimeIsWebView2Missing) {
  WebViewOptions o;
  o.browser = "/nonexistent/chromium";
  o.data_root = "/nonexistent";
  Result<std::unique_ptr<WebView>> view = WebView::Start(std::move(o));
  ASSERT_FALSE(view);
  EXPECT_TRUE(view.error().Is(ErrWebViewMissing()));
}

}  // namespace
}  // namespace zelvo::desktop
