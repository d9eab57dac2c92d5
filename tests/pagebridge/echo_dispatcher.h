// Test doubles of the page bridge's two ends: a dispatcher that echoes and
// fails on demand, and a page that records what the bridge posts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "i18n/err.h"
#include "pagebridge/dispatcher.h"

namespace zelvo::pagebridge {

// Methods: "echo" answers its arguments; "bytes" answers the call's bytes
// (absent when none came); "fail" fails with the coded error
// "err.web.badArgs"; "plainFail" with a plain "broken"; "size" answers the
// byte count as a number. Records every call.
class EchoDispatcher final : public Dispatcher {
 public:
  struct Seen {
    std::string m;
    std::string a;
    std::optional<Bytes> bytes;
  };

  Result<Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) override {
    {
      std::lock_guard lock(mu_);
      seen_.push_back({std::string(m), a.text, bytes});
    }
    if (m == "echo") return Outcome(a);
    if (m == "bytes") return Outcome(ByteResult(std::move(bytes)));
    if (m == "size") return Outcome(json::RawJson{std::to_string(bytes ? bytes->size() : 0)});
    if (m == "fail") return Fail(i18n::E("err.web.badArgs"));
    return Fail(Error::New("broken"));
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// Collects the texts posted to the page. Safe for concurrent use.
class PageRecorder {
 public:
  void Post(std::string text) {
    {
      std::lock_guard lock(mu_);
      texts_.push_back(std::move(text));
    }
    cv_.notify_all();
  }

  // The first `n` texts, waiting up to a generous bound for them; fewer when
  // they do not come.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return texts_.size() >= n; });
    return texts_;
  }

  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
};

}  // namespace zelvo::pagebridge
