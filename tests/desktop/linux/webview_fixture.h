// One headless browser shared by a test suite: the web view serving the test
// page from tests/data/webview, its page bridge over the echo dispatcher,
// and records of what the page sent, what broke and what was logged.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/linux/webview.h"
#include "pagebridge/core.h"
#include "pagebridge/echo_dispatcher.h"

namespace zelvo::desktop {

// Things that happen on other threads, kept until a test waits for them.
class Happenings {
 public:
  void Add(std::string s);
  // Waits (bounded, generously) until some entry satisfies `match`.
  bool WaitFor(const std::function<bool(const std::string&)>& match);
  std::vector<std::string> All() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

class BrowserRig {
 public:
  // Starts the browser; fails the calling test when it cannot. `timeout`
  // bounds start-up and each command (Eval included).
  static std::unique_ptr<BrowserRig> Start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~BrowserRig();

  // Loads the test page with generation `gen` and waits for its announcement.
  ::testing::AssertionResult LoadPage(int64_t gen);

  // Runs `expr` in the page's main world, awaiting a promise; the value.
  Result<json::Value> Eval(std::string_view expr, bool user_gesture = false);

  WebView& view() { return *view_; }
  // The web view's data folder, removed with the rig.
  const std::filesystem::path& root() const { return root_; }
  pagebridge::Core& core() { return *core_; }

  Happenings messages;  // texts that reached the bridge
  Happenings broken;    // on_broken reasons
  Happenings log;       // log lines
  std::shared_ptr<pagebridge::EchoDispatcher> echo = std::make_shared<pagebridge::EchoDispatcher>();

 private:
  std::filesystem::path root_;
  std::vector<std::string> files_;  // the test page's bytes
  std::vector<EmbeddedFile> index_;
  pagebridge::AssetSets sets_;
  std::unique_ptr<pagebridge::Core> core_;
  std::unique_ptr<WebView> view_;
  std::mutex post_mu_;
  WebView* live_view_ = nullptr;
};

}  // namespace zelvo::desktop
