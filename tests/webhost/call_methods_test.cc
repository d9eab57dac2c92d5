// The call methods and the call pages' tunnel in front of the real calls
// hub over the real engine: what the pages get back is what the hub
// answers, a withdrawn frame ends the hub's long poll at once, and a call
// to a contact opens the call page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callhub/engine_adapter.h"
#include "callhub/hub.h"
#include "page_methods.h"

namespace zelvo::webhost {
namespace {

using engine::testing::kBob;

// Remembers the pages the hub opens and its toasts.
class PageRecorder final : public callhub::UI {
 public:
  void Incoming(const std::string&, const std::string&, const std::string&, bool, bool) override {}
  void IncomingGroup(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void Log(const std::string&) override {}
  void OpenPage(const std::string& path, int64_t) override {
    std::lock_guard lock(mu_);
    pages_.push_back(path);
  }
  void StopRing(bool, const std::string&) override {}
  void Toast(const std::string& text) override {
    std::lock_guard lock(mu_);
    toasts_.push_back(text);
  }
  std::vector<std::string> pages() const {
    std::lock_guard lock(mu_);
    return pages_;
  }
  std::vector<std::string> toasts() const {
    std::lock_guard lock(mu_);
    return toasts_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> pages_;
  std::vector<std::string> toasts_;
};

// The one-to-one hub behind the session's seam; its group side is not
// asked here.
class OneToOneHub final : public CallHub {
 public:
  explicit OneToOneHub(callhub::Hub& hub) : hub_(hub) {}
  void Tick() override { hub_.Tick(); }
  void ServeHTTP(callhub::Response& resp, const callhub::Request& req) override { hub_.ServeHTTP(resp, req); }
  void OnCallSig(const engine::Contact&, const core::CallSig&) override {}
  void OnGroupCall(const engine::GroupCallEvent&) override {}
  void Stop() override {}
  void CallStart(const std::string& c, const std::string& k) override { hub_.CallStart(c, k); }
  void CallStartFromLog(const std::string& c, const std::string& k) override { hub_.CallStartFromLog(c, k); }
  void GroupStart(const std::string&, const std::string&) override {}
  void GroupStartFromLog(const std::string&, const std::string&) override {}
  void Accept() override { hub_.Accept(); }
  void Decline() override { hub_.Decline(); }
  std::string RingingGroup() override { return ""; }
  void GroupJoin(const std::string&) override {}
  void GroupDecline() override {}

 private:
  callhub::Hub& hub_;
};

class CallMethods : public testing::PageMethods {
 protected:
  void SetUp() override {
    PageMethods::SetUp();
    adapter_ = std::make_unique<callhub::EngineHub>(*e_);
    callhub::HubOptions o;  // the poll limit stays at its 25 s
    o.clock = &clock_;
    hub_ = std::make_unique<callhub::Hub>(
        *adapter_, ui_, [] { return std::string("ru"); }, o);
    seam_ = std::make_unique<OneToOneHub>(*hub_);
    sess_.h = seam_.get();
  }
  void TearDown() override {
    seam_.reset();
    hub_.reset();
    adapter_.reset();
    PageMethods::TearDown();
  }

  PageRecorder ui_;
  std::unique_ptr<callhub::EngineHub> adapter_;
  std::unique_ptr<callhub::Hub> hub_;
  std::unique_ptr<OneToOneHub> seam_;
};

TEST_F(CallMethods, TheTunnelGivesTheHubsOwnAnswers) {
  EXPECT_EQ(Outcome(Run("api", R"({"path":"/api/nothing","data":{}})")),
            R"({"status":404,"body":"404 page not found\n"})");
  EXPECT_EQ(Outcome(Run("api", R"({"path":"/web/call/call.html"})")),
            R"({"status":404,"body":"404 page not found\n"})");
  EXPECT_EQ(Outcome(Run("api", R"({"path":"web/call/call.html"})")), R"({"status":400,"body":""})");

  // A frame the page gave up: the hub's poll ends at once without a body.
  frames_.cancel(3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Outcome(Run("api", R"({"path":"/api/events?after=0","frame":2})")), R"({"status":200,"body":""})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "waited for the poll limit instead";
}

TEST_F(CallMethods, CallsAnswerAtOnceAndTheHubOpensThePage) {
  EXPECT_EQ(Outcome(Run("call", R"({"cid":"00000000000000ff","kind":"audio"})")), "{}");
  EXPECT_TRUE(ui_.pages().empty()) << "no call to an unknown contact";
  EXPECT_EQ(Outcome(Run("answer", "{}")), "{}");
  EXPECT_EQ(Outcome(Run("decline", "{}")), "{}");
  EXPECT_TRUE(ui_.pages().empty()) << "nothing rings";

  EXPECT_EQ(Outcome(Run("call", std::string(R"({"cid":")") + kBob + R"(","kind":"video"})")), "{}");
  // The page opens once the hub has fetched the relay's TURN credentials.
  ASSERT_TRUE(engine::testing::WaitUntil([&] { return !ui_.pages().empty(); })) << "no page opened";
  ASSERT_EQ(ui_.pages().size(), 1u);
  EXPECT_EQ(ui_.pages()[0], callhub::kCallPagePath);
  Result<json::RawJson> state = Run("api", R"({"path":"/api/state"})");
  ASSERT_TRUE(state);
  EXPECT_NE(state->text.find(R"("status":200)"), std::string::npos) << state->text;
}

}  // namespace
}  // namespace zelvo::webhost
