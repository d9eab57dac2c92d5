// Signals, ticks, page requests and answers from eight threads at once
// (run under ThreadSanitizer too), and a poll that waits meanwhile without
// holding up anybody.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/hub_world.h"
#include "support/page_records.h"

namespace zelvo::callhub {
namespace {

using testing::FarSide;
using testing::QueuedSpawner;
using testing::RecordingEngine;
using testing::RecordingUI;

TEST(HubRaceTest, EightThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10'000;
  RecordingEngine engine;
  const std::string contacts[] = {"00000000000000b0", "00000000000000c0", "00000000000000d0"};
  for (const std::string& id : contacts) engine.peers[id] = Peer{.ID = id, .Name = "n", .Trust = 1, .PQ = "pq"};
  RecordingUI ui;
  ManualScheduler sched;
  QueuedSpawner jobs;
  Hub hub(engine, ui, [] { return std::string("en"); },
          HubOptions{.poll = std::chrono::seconds(2), .clock = &sched.clock(), .scheduler = &sched, .spawner = &jobs});
  // A few real offers, used over and over: the key work is not what is
  // tested here.
  std::vector<std::pair<std::string, core::CallSig>> offers;
  for (int i = 0; i < 6; ++i) offers.emplace_back(contacts[i % 3], FarSide::Offer("audio", i % 2, 0, i == 5));

  // Polls for events that never come, one after the other: each ends only
  // when the ticking thread has moved the clock past its limit, which it
  // could not do if a waiting poll held a lock the others need.
  std::stop_source stop_quiet;
  std::atomic<int> quiet_ends{0};
  std::thread quiet_poll([&] {
    while (!stop_quiet.stop_requested()) {
      Request req;
      req.target = "/api/events?after=1000000000000";
      req.cancel = stop_quiet.get_token();
      Response resp;
      hub.ServeHTTP(resp, req);
      if (resp.body == R"({"events":[]})") quiet_ends.fetch_add(1);
    }
  });

  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        switch ((t + i) % 8) {
          case 0:
          case 1: {
            const auto& [from, offer] = offers[(i / 8) % offers.size()];
            hub.OnCallSig(engine.peers.at(from), offer);
            break;
          }
          case 2: {
            const auto& [from, offer] = offers[(i / 8) % offers.size()];
            static const char* ops[] = {"ring", "busy", "hangup", "reject", "elsewhere", "answer"};
            hub.OnCallSig(engine.peers.at(from), FarSide::Sig(offer.ID, ops[i % 6], i % 2));
            break;
          }
          case 3:
            sched.Advance(std::chrono::milliseconds(1'000));
            hub.Tick();
            break;
          case 4: {
            Request req;
            req.target = "/api/events?after=" + std::to_string(i % 3);
            Response resp;
            hub.ServeHTTP(resp, req);
            break;
          }
          case 5:
            hub.Accept();
            break;
          case 6: {
            static const char* paths[] = {"/api/state", "/api/sdp", "/api/end", "/api/connected", "/api/waiting"};
            Request req;
            req.target = paths[i % 5];
            req.body = i % 5 == 4 ? R"({"act":"answer"})" : R"({"sdp":"x"})";
            Response resp;
            hub.ServeHTTP(resp, req);
            break;
          }
          default:
            jobs.RunAll();
            break;
        }
      }
      done.fetch_add(1);
    });
  }
  // The clock keeps moving until every thread is through, so that no poll
  // waits for a tick that no thread is left to make.
  while (done.load() < kThreads) {
    sched.Advance(std::chrono::milliseconds(1'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(done.load(), kThreads);
  stop_quiet.request_stop();
  quiet_poll.join();
  EXPECT_GT(quiet_ends.load(), 0);
  jobs.RunAll();
  // Whatever the interleaving, the hub is still whole: a fresh call runs.
  hub.Decline();
  sched.Advance(std::chrono::milliseconds(200'000));
  hub.Tick();
  jobs.RunAll();
  EXPECT_FALSE(hub.InOneToOne());
  hub.OnCallSig(engine.peers.at(contacts[0]), FarSide::Offer());
  EXPECT_TRUE(hub.InOneToOne());
  jobs.RunAll();
}

}  // namespace
}  // namespace zelvo::callhub
