// Run: the three loops and the ticker.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "engine/chats/chat_desk.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/lock/pin_desk.h"
#include "engine/media/media_queue.h"
#include "engine/wire/key_care.h"
#include "engine/wire/receiver.h"
#include "engine/wire/send_loop.h"

namespace zelvo::engine {

void Context::logNet() const {
  LogAs("zelvo-net", "отправлено " + std::to_string(nPut_.load()) + ", принято " + std::to_string(recv_->nGot_.load()) +
                         " (с запуска)");
}

namespace {

// The network counters are logged this often.
constexpr int64_t kNetLogEveryMs = 600'000;

// The ticker: the sweep, mailbox care, device care and the network log
// at each tick, until `stop`.
void Tick(Context& e, std::stop_token stop) {
  const int64_t start = e.nowMs();
  int64_t care_at = start + e.options_.care_first.count();
  int64_t net_at = start;
  bool first_poll = true;
  while (true) {
    Context::sleepCtx(stop, e.options_.tick);
    if (stop.stop_requested()) return;
    e.chatDesk_->sweep();
    e.keys_->maybeRotate(stop);
    e.keys_->pollOldBoxes(stop);
    e.devs_->closeDue(stop);
    e.devs_->linkTick();
    const int64_t now = e.nowMs();
    if (first_poll && e.recv_->polled_.load()) {
      // A linked device looks after itself as soon as it has heard from
      // the relay; a main device keeps its delay.
      bool linked = false;
      {
        std::lock_guard lock(e.mu_);
        linked = !e.acc_.Primary();
      }
      if (linked) care_at = now;
      first_poll = false;
    }
    if (now >= care_at) {
      care_at = now + e.options_.care_every.count();
      e.devs_->devCare(now);
    }
    if (now - net_at >= kNetLogEveryMs) {
      net_at = now;
      e.logNet();
    }
  }
}

}  // namespace

void Engine::Run(std::stop_token stop) {
  {
    std::lock_guard lock(mu_);
    for (const auto& c : acc_.Contacts) keys_->sendSigKey(*c);
    devs_->shareDevices();
    if (!acc_.Primary() && acc_.Unlinked) devs_->unlinkedNow(UnlinkCause::kPhone);
    pin_->hiddenOwed();
  }
  std::vector<std::thread> loops;
  const std::function<void(std::stop_token)> bodies[] = {
      [this](std::stop_token s) { recv_->receiveLoop(s); },
      [this](std::stop_token s) { sender_->sendLoop(s); },
      [this](std::stop_token s) { media_->Loop(s); },
  };
  for (const auto& loop : bodies) {
    loops_.fetch_add(1);
    loops.emplace_back([this, loop, stop] {
      loop(stop);
      loops_.fetch_sub(1);
    });
  }
  Tick(*this, stop);
  for (std::thread& t : loops) t.join();
}


}  // namespace zelvo::engine
