// A desktop bridge over the real page bridge Core, with a recording window
// side, a recording DeskAPI, a session dispatcher that records its calls and
// a hand-moved scheduler.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "desktop/bridge.h"

namespace zelvo::desktop {

// Texts that arrive on other threads, kept until a test waits for them.
class Posts {
 public:
  void Add(std::string s);
  // Waits (bounded, generously unless told) for an entry that holds `needle`.
  bool WaitFor(std::string_view needle, std::chrono::milliseconds bound = std::chrono::seconds(20));
  std::vector<std::string> All() const;
  // How many entries hold `needle`.
  size_t Count(std::string_view needle) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

class RecordingNative final : public Native {
 public:
  void Dot(bool on) override { add("dot:" + b(on)); }
  void InCall(bool on) override { add("incall:" + b(on)); }
  void Locked(bool on) override { add("locked:" + b(on)); }
  void Notify(bool quiet) override { add("notify:" + b(quiet)); }
  void Ring(bool on, const RingCall& c) override {
    add(on ? "ring:" + std::to_string(c.No) + ":" + b(c.Video) + ":" + b(c.Group) : std::string("ring:off"));
  }
  bool Visible() override { return visible.load(); }

  std::vector<std::string> Calls() const;
  void Clear();
  std::atomic<bool> visible{false};

 private:
  static std::string b(bool v) { return v ? "true" : "false"; }
  void add(std::string s);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// A DeskAPI that records what it was asked and answers as set.
class RecordingDesk final : public DeskAPI {
 public:
  json::RawJson Info() override { return json::RawJson{info}; }
  void Reset() override { seen.Add("reset"); }
  Status Set(std::string_view key, const json::Value& value) override {
    seen.Add("set:" + std::string(key) + "=" + json::Serialize(value));
    return setResult;
  }
  Status ToChip() override { seen.Add("toChip"); return {}; }
  Status ToKeyring() override { seen.Add("toKeyring"); return {}; }
  Status Uninstall() override { seen.Add("uninstall"); return {}; }
  Result<bool> UpdateNow() override { seen.Add("updateNow"); return true; }
  Status Wipe() override { seen.Add("wipe"); return {}; }

  std::string info = R"({"version":"0.8.12"})";
  Status setResult;
  Posts seen;
};

// The account session: records each call and answers from a table by method.
class RecordingSession final : public pagebridge::Dispatcher {
 public:
  Result<pagebridge::Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes>) override;
  Posts calls;
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> answers;  // method -> JSON result
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest();

  // Hands a page text to the bridge as the web view would.
  void Page(const std::string& text) { bridge->core().Handle(text); }
  // A session call from the page (generation 0) and its answer.
  void SessionCall(int64_t id, const std::string& m, const std::string& result);
  void Advance(int64_t ms) { sched.Advance(std::chrono::milliseconds(ms)); }

  ManualScheduler sched;
  RecordingNative native;
  RecordingDesk desk;
  std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
  Posts page;
  std::atomic<int> forced{0};
  std::unique_ptr<Bridge> bridge;
};

}  // namespace zelvo::desktop
