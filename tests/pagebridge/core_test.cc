/*
 * Drives Core, which takes the page's JSON messages through Handle and posts replies and events
 * back as JSON text. Names that start with "desk." stay with the host; other calls go to the
 * dispatcher, and their answers may come later, so tests wait on the PageRecorder before they
 * compare. Page messages set the generation; events carry the current one, replies that of their
 * call, or -1 for host-local methods. The last test covers WithBase, a dispatcher that rewrites
 * the arguments of start.
 */
#include "pagebridge/core.h"

#include <gtest/gtest.h>

#include "base/wake_signal.h"
#include "pagebridge/echo_dispatcher.h"

namespace zelvo::pagebridge {
namespace {

// "hold" waits until the test opens the gate, then answers "held";
// everything else goes to the echo dispatcher.
class HoldingDispatcher final : public Dispatcher {
 public:
  explicit HoldingDispatcher(std::shared_ptr<EchoDispatcher> echo) : echo_(std::move(echo)) {}
  Result<Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) override {
    if (m != "hold") return echo_->Call(m, a, std::move(bytes));
    // Tells the test that the call is running, so it must come before the wait. A default
    // stop_token never asks to stop, which leaves release as the one way out.
    entered.Close();
    release.Wait(std::stop_token());
    return Outcome(json::RawJson{"\"held\""});
  }
  Gate entered, release;

 private:
  std::shared_ptr<EchoDispatcher> echo_;
};

class CoreTest : public ::testing::Test {
 protected:
  // Order matters: core_ is declared last, so it is destroyed first, while the dispatcher and the
  // recorder that its callbacks reach still exist.
  std::shared_ptr<EchoDispatcher> echo_ = std::make_shared<EchoDispatcher>();
  std::shared_ptr<HoldingDispatcher> holding_ = std::make_shared<HoldingDispatcher>(echo_);
  PageRecorder page_;
  std::unique_ptr<Core> core_ = makeCore({});

  std::unique_ptr<Core> makeCore(Core::LocalFn local) {
    return std::make_unique<Core>([this] { return holding_; }, [this](std::string t) { page_.Post(std::move(t)); },
                                  "desk.", std::move(local));
  }

  // Posts `probe` (a call that is answered) and returns every text the page
  // has by the time its answer came: a call dropped before it left nothing.
  std::vector<std::string> afterProbe(int64_t gen, size_t expected) {
    // expected counts every text on the page, the probe's own answer included.
    core_->Handle(R"({"gen":)" + std::to_string(gen) + R"(,"id":999,"m":"echo","a":"probe"})");
    return page_.WaitFor(expected);
  }
};

TEST_F(CoreTest, PageAnnouncementSetsTheGenerationSilently) {
  core_->Handle(R"({"gen":5,"id":0,"m":"desk.page"})");
  EXPECT_EQ(core_->Gen(), 5);
  // This event is the page's first text, which shows that the announcement got no reply.
  core_->Event("change", json::RawJson{R"({"x":1})"});
  EXPECT_EQ(page_.WaitFor(1), std::vector<std::string>{R"({"d":{"x":1},"ev":"change","gen":5})"});
}

TEST_F(CoreTest, ResetMovesToTheNextGenerationAndDropsTheOldOne) {
  bool reset_seen = false;
  core_->OnReset([&] { reset_seen = true; });
  core_->Handle(R"({"gen":5,"id":0,"m":"desk.reset"})");
  EXPECT_EQ(core_->Gen(), 6);
  EXPECT_TRUE(reset_seen);
  // Generation 6 is current by now, so both calls are out of date; the single entry in seen() is
  // the probe.
  core_->Handle(R"({"gen":5,"id":1,"m":"echo","a":1})");
  core_->Handle(R"({"gen":4,"id":2,"m":"echo","a":2})");
  EXPECT_EQ(afterProbe(6, 1), std::vector<std::string>{R"({"gen":6,"id":999,"r":"probe"})"});
  EXPECT_EQ(echo_->seen().size(), 1u);
}

TEST_F(CoreTest, HostLocalMethodsAnswerWithGenerationMinusOne) {
  core_ = makeCore([](std::string_view m, const json::RawJson& a) -> Result<Outcome> {
    if (m == "desk.info") return Outcome(json::RawJson{R"({"asked":)" + a.text + "}"});
    return Fail(ErrNoSuchAction());
  });
  // Neither generation 123, which no page announced, nor the unreadable b64 stops a host-local
  // call.
  core_->Handle(R"({"gen":123,"id":7,"m":"desk.info","a":{"q":true},"b64":"not base64"})");
  EXPECT_EQ(page_.WaitFor(1), std::vector<std::string>{R"({"gen":-1,"id":7,"r":{"asked":{"q":true}}})"});
}

TEST_F(CoreTest, HostLocalMethodWithoutHandlerIsNoSuchAction) {
  // The fixture's core has an empty local handler; the call is still answered, so the page is not
  // left waiting.
  core_->Handle(R"({"gen":0,"id":3,"m":"desk.nothing"})");
  EXPECT_EQ(page_.WaitFor(1), std::vector<std::string>{R"({"err":"no such action","gen":-1,"id":3})"});
}

TEST_F(CoreTest, RepliesTakeTheShapeOfTheResult) {
  struct Case {
    const char* name;
    std::string call;
    std::string reply;
  };
  const Case cases[] = {
      {"json result", R"({"gen":0,"id":1,"m":"echo","a":{"b":[1,2]}})", R"({"gen":0,"id":1,"r":{"b":[1,2]}})"},
      {"no arguments is null", R"({"gen":0,"id":2,"m":"echo"})", R"({"gen":0,"id":2,"r":null})"},
      {"bytes", R"({"gen":0,"id":3,"m":"bytes","b64":"AAEC"})", R"({"gen":0,"id":3,"r64":"AAEC"})"},
      {"empty bytes", R"({"gen":0,"id":4,"m":"bytes","b64":""})", R"({"gen":0,"id":4,"r64":""})"},
      {"absent bytes", R"({"gen":0,"id":5,"m":"bytes","b64":null})", R"({"gen":0,"id":5,"r64":null})"},
      {"coded error", R"({"gen":0,"id":6,"m":"fail"})",
       R"({"code":{"k":"err.web.badArgs"},"err":"не хватает или неверны аргументы","gen":0,"id":6})"},
      {"plain error", R"({"gen":0,"id":7,"m":"plainFail"})", R"({"err":"broken","gen":0,"id":7})"},
      {"names without regard to case", R"({"GEN":0,"Id":8,"M":"echo","A":"x"})", R"({"gen":0,"id":8,"r":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder and a core for each case make got[0] this case's reply. The core comes second so
    // that it is destroyed before the page its callback refers to.
    PageRecorder page;
    Core core([this] { return holding_; }, [&](std::string t) { page.Post(std::move(t)); }, "desk.");
    core.Handle(c.call);
    std::vector<std::string> got = page.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.reply);
  }
}

TEST_F(CoreTest, BadBytesAreAnsweredAtOnceAndNeverReachTheSession) {
  core_->Handle(R"({"gen":0,"id":4,"m":"echo","b64":"**"})");
  // texts() does not wait, so the error must be posted before Handle returns.
  EXPECT_EQ(page_.texts(), std::vector<std::string>{R"({"err":"bytes not read","gen":0,"id":4})"});
  EXPECT_TRUE(echo_->seen().empty());
}

TEST_F(CoreTest, MessagesThatAreNotCallsAreIgnored) {
  const std::string ignored[] = {
      "not json", "[]", R"({"gen":0,"id":1})", R"({"gen":0,"id":1,"m":""})", R"({"gen":"0","id":1,"m":"echo"})",
      R"({"gen":0.5,"id":1,"m":"echo"})", R"({"gen":0,"id":1,"m":"echo","b64":5})",
  };
  for (const std::string& text : ignored) core_->Handle(text);
  // The argument alone is kMaxPageMessage long, so the whole message is over the limit although it
  // is valid JSON.
  std::string huge = R"({"gen":0,"id":1,"m":"echo","a":")" + std::string(kMaxPageMessage, 'x') + R"("})";
  core_->Handle(huge);
  EXPECT_EQ(afterProbe(0, 1).size(), 1u);
  EXPECT_EQ(echo_->seen().size(), 1u);
}

TEST_F(CoreTest, InlineHookConsumesBeforeRouting) {
  std::vector<std::string> inlined;
  // A hook that returns true has taken the call over and must send the reply itself.
  core_->Inline([&](std::string_view m, int64_t id, const json::RawJson& a) {
    if (m != "desk.call") return false;
    inlined.push_back(std::string(m) + "/" + std::to_string(id) + "/" + a.text);
    core_->Reply(-1, id, Outcome(json::RawJson{"{}"}));
    return true;
  });
  core_->Handle(R"({"gen":0,"id":9,"m":"desk.call","a":{"on":true}})");
  EXPECT_EQ(inlined, std::vector<std::string>{R"(desk.call/9/{"on":true})"});
  EXPECT_EQ(page_.texts(), std::vector<std::string>{R"({"gen":-1,"id":9,"r":{}})"});
}

TEST_F(CoreTest, AfterCallRunsOnlyOnSuccessAndBeforeTheReply) {
  std::vector<std::string> order;
  std::mutex mu;
  core_->AfterCall([&](std::string_view m, const Outcome&) {
    std::lock_guard lock(mu);
    order.push_back("after " + std::string(m) + ", replies so far " + std::to_string(page_.texts().size()));
  });
  core_->Handle(R"({"gen":0,"id":1,"m":"fail"})");
  // Settles the count at 1, the reply to the failed call. A hook run after echo's reply would
  // record 2, and one run for the failure would add an entry of its own.
  page_.WaitFor(1);
  core_->Handle(R"({"gen":0,"id":2,"m":"echo"})");
  page_.WaitFor(2);
  std::lock_guard lock(mu);
  EXPECT_EQ(order, std::vector<std::string>{"after echo, replies so far 1"});
}

TEST_F(CoreTest, CallInFlightIsAnsweredWithItsOwnGeneration) {
  core_->Handle(R"({"gen":7,"id":0,"m":"desk.page"})");
  core_->Handle(R"({"gen":7,"id":1,"m":"hold"})");
  // Without this wait the page could move on to generation 900 before the held call has started.
  ASSERT_TRUE(holding_->entered.WaitFor(std::stop_token(), std::chrono::seconds(30)));
  core_->Handle(R"({"gen":900,"id":0,"m":"desk.page"})");  // the page reloaded
  core_->Event("change", json::RawJson{});
  // Opened only after the event, so the event's text comes first; the reply keeps generation 7
  // though the page is at 900.
  holding_->release.Close();
  std::vector<std::string> got = page_.WaitFor(2);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"d":null,"ev":"change","gen":900})",
                                           R"({"gen":7,"id":1,"r":"held"})"}));
}

TEST_F(CoreTest, InvalidJsonFromAMethodOrAnEventIsNotSent) {
  // A call needs an answer, so broken JSON becomes an error reply to the same id; a broken event
  // is dropped, which leaves a single text.
  core_->Reply(0, 1, Outcome(json::RawJson{"{broken"}));
  core_->Event("change", json::RawJson{"{broken"});
  EXPECT_EQ(page_.texts(),
            std::vector<std::string>{R"({"err":"json: the method's result is not valid JSON","gen":0,"id":1})"});
}

TEST(WithBaseTest, StartGetsTheRelayBaseWhateverThePageSent) {
  struct Case {
    const char* name;
    std::string m;
    std::string a;
    std::string reaches;
  };
  // Arguments that are no object become one. Names match without regard to case, so "BASE" is
  // removed along with the page's "base", while "lang" stays.
  const Case cases[] = {
      {"array", "start", "[]", R"({"base":"https://relay.test/"})"},
      {"nothing", "start", "", R"({"base":"https://relay.test/"})"},
      {"own base replaced", "start", R"({"base":"https://evil.test/","lang":"ru","BASE":1})",
       R"({"base":"https://relay.test/","lang":"ru"})"},
      {"other methods untouched", "echo", R"({"base":"x"})", R"({"base":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto echo = std::make_shared<EchoDispatcher>();
    std::shared_ptr<Dispatcher> d = WithBase(echo, "https://relay.test/");
    d->Call(c.m, json::RawJson{c.a}, Bytes{1});
    ASSERT_EQ(echo->seen().size(), 1u);
    EXPECT_EQ(echo->seen()[0].a, c.reaches);
    EXPECT_EQ(echo->seen()[0].bytes, Bytes{1});
  }
}

}  // namespace
}  // namespace zelvo::pagebridge
