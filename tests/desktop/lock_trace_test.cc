/*
 * Checks how session calls that concern the lock are put into log lines without their contents.
 * One test feeds single results to LockAnswer; the other wraps a recording session with
 * TraceLockCalls and compares what reached the session with what reached the log.
 */
#include "desktop/lock_trace.h"

#include <gmock/gmock.h>

#include <mutex>
#include <vector>

#include "base/log.h"
#include "bridge_fixture.h"

namespace zelvo::desktop {
namespace {

using ::testing::ElementsAre;

// The names in the answers stay out of the text. The key Stopped counts despite its capital, while
// a false member or a wait of 0 adds nothing, and an array or bytes give a bare "answered".
TEST(LockTrace, AnAnswerIsToldOnlyByItsLockMembers) {
  const struct {
    Result<pagebridge::Outcome> result;
    std::string told;
  } cases[] = {
      {pagebridge::Outcome(json::RawJson{R"({"ok":true,"me":{"name":"Alice"}})"}), "answered ok"},
      {pagebridge::Outcome(json::RawJson{R"({"ok":false,"bad":true,"wait":30000})"}), "answered bad wait=30000"},
      {pagebridge::Outcome(json::RawJson{R"({"locked":true,"name":"Alice"})"}), "answered locked"},
      {pagebridge::Outcome(json::RawJson{R"({"Stopped":true})"}), "answered stopped"},
      {pagebridge::Outcome(json::RawJson{R"({"stopped":false,"wait":0})"}), "answered"},
      {pagebridge::Outcome(json::RawJson{"[1]"}), "answered"},
      {pagebridge::Outcome(json::RawJson{""}), "answered"},
      {pagebridge::Outcome(pagebridge::ByteResult(Bytes{1, 2})), "answered"},
      {Fail(Error::New("the session was closed")), "failed: the session was closed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LockAnswer(c.result), c.told);
  }
}

TEST(LockTrace, LockCallsAreLoggedWithoutTheirArgumentsAndOthersPassQuietly) {
  std::mutex mu;
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  // Nothing advances this clock, so the logged duration is exactly 0 ms.
  ManualClock clock;
  auto session = std::make_shared<RecordingSession>();
  session->answers["unlock"] = R"({"ok":false,"bad":true})";
  auto traced = TraceLockCalls(session, clock);
  ASSERT_NE(traced, nullptr);
  EXPECT_TRUE(traced->Call("unlock", json::RawJson{R"({"pin":"4815162342"})"}, std::nullopt));
  EXPECT_TRUE(traced->Call("messages", json::RawJson{R"({"chat":"c1"})"}, std::nullopt));
  // The sink refers to mu and lines, so it has to be replaced before they go out of scope.
  SetLogSink(LogToStderr);
  EXPECT_THAT(session->calls.All(), ElementsAre("unlock", "messages"));
  EXPECT_THAT(lines, ElementsAre("bridge: unlock asked", "bridge: unlock answered bad after 0 ms"));
  EXPECT_EQ(TraceLockCalls(nullptr, clock), nullptr);
}

}  // namespace
}  // namespace zelvo::desktop
