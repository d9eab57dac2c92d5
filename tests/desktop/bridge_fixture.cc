/*
 * Keeps what the bridge tells the page, the window side and the session in lists under a mutex, so
 * a test can look afterwards whichever thread delivered it. The fixture hands these recorders to
 * NewBridge. SessionCall plays one whole round: it sets the session's answer first, then sends the
 * page's call and waits until the reply has reached the page.
 */
#include "bridge_fixture.h"

#include <chrono>

namespace zelvo::desktop {

void Posts::Add(std::string s) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(s));
  }
  cv_.notify_all();
}

bool Posts::WaitFor(std::string_view needle, std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] {
    for (const auto& s : items_) {
      if (s.find(needle) != std::string::npos) return true;
    }
    return false;
  });
}

std::vector<std::string> Posts::All() const {
  std::lock_guard lock(mu_);
  return items_;
}

size_t Posts::Count(std::string_view needle) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& s : items_) n += s.find(needle) != std::string::npos;
  return n;
}

void Posts::Clear() {
  std::lock_guard lock(mu_);
  items_.clear();
}

void RecordingNative::add(std::string s) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(s));
}

std::vector<std::string> RecordingNative::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void RecordingNative::Clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

Result<pagebridge::Outcome> RecordingSession::Call(std::string_view m, const json::RawJson&, std::optional<Bytes>) {
  calls.Add(std::string(m));
  std::lock_guard lock(mu);
  // A method with no answer set gets an empty object, so a test sets just the answers it depends
  // on.
  auto it = answers.find(m);
  return pagebridge::Outcome(json::RawJson{it == answers.end() ? std::string("{}") : it->second});
}

BridgeTest::BridgeTest() {
  bridge = NewBridge([s = session] { return s; }, [this](std::string t) { page.Add(std::move(t)); }, native, nullptr,
                     &desk, sched);
  bridge->OnForceLock([this] { ++forced; });
}

void BridgeTest::SessionCall(int64_t id, const std::string& m, const std::string& result) {
  {
    std::lock_guard lock(session->mu);
    session->answers[m] = result;
  }
  Page(R"({"gen":0,"id":)" + std::to_string(id) + R"(,"m":")" + m + R"(","a":{}})");
  // The comma ends the number: waiting for id 1 is not met by the reply to id 12.
  ASSERT_TRUE(page.WaitFor(R"("id":)" + std::to_string(id) + ","));
}

}  // namespace zelvo::desktop
