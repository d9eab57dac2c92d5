/*
 * Builds the state the engine's components share and gives them common services: relay clients,
 * background tasks, saving the state record and a wait that can be cut short. The client cache and
 * the state record are shared, so client and saveState run under mu_, while sleepCtx touches no
 * member.
 */
#include "engine/life/context.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/account/relay_host.h"
#include "engine/calls/call_book.h"
#include "engine/calls/call_desk.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/plan_pump.h"
#include "engine/devices/device_desk.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/group_queues.h"
#include "engine/groups/seen_marks.h"
#include "engine/lock/pin_desk.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "engine/wire/held_list.h"
#include "engine/wire/key_care.h"
#include "engine/wire/reachability.h"
#include "engine/wire/receiver.h"
#include "engine/wire/send_loop.h"

namespace zelvo::engine {

// Members are built in the order the header declares them. A component's constructor may keep the
// context reference but must not reach a component declared after its own, whose pointer is not
// set yet.
Context::Context(std::shared_ptr<store::Store> st, const Clock& clock, EngineOptions options, EngineHooks& hooks)
    : st_(std::move(st)),
      clock_(clock),
      options_(std::move(options)),
      hooks_(hooks),
      callBook_(std::make_unique<CallBook>(*st_)),
      groupCalls_(std::make_unique<GroupCallDesk>(*this)),
      media_(std::make_unique<MediaQueue>(*this)),
      held_(std::make_unique<HeldList>(*this)),
      reach_(std::make_unique<Reachability>(*this)),
      gq_(std::make_unique<GroupQueues>(*this)),
      seen_(std::make_unique<SeenMarks>(*this)),
      sync_(std::make_unique<OwnSync>(*this)),
      devs_(std::make_unique<DeviceDesk>(*this)),
      groupDesk_(std::make_unique<GroupDesk>(*this)),
      chatDesk_(std::make_unique<ChatDesk>(*this)),
      sender_(std::make_unique<SendLoop>(*this)),
      fanout_(std::make_unique<Fanout>(*this)),
      pin_(std::make_unique<PinDesk>(*this)),
      recv_(std::make_unique<Receiver>(*this)),
      keys_(std::make_unique<KeyCare>(*this)),
      calls_(std::make_unique<CallDesk>(*this)),
      planPump_(std::make_unique<PlanPump>([this](std::function<void()> fn) { spawn(std::move(fn)); })) {}

// Members are destroyed in reverse order, so the components would go before tasks_; stopping here
// keeps a task from running on into a destroyed component.
Context::~Context() { tasks_.Stop(); }

store::Client Context::client(std::string_view host) {
  std::string canon = core::CanonHost(host, options_.hosts);
  // This URL is also the cache key: the account's own relay is filed under the current s_.Base, so
  // a changed Base gets a new client.
  std::string url = canon.empty() ? s_.Base : "https://" + canon;
  if (auto it = clients_.find(url); it != clients_.end()) return it->second;
  store::Client made =
      canon.empty() ? store::NewClient(url, options_.relay) : store::NewPeerClient(canon, options_.relay);
  clients_.emplace(url, made);
  return made;
}

void Context::saveState() { (void)st_->Put("state", s_); }

void Context::spawn(std::function<void()> fn) {
  tasks_.Run([fn = std::move(fn)](std::stop_token) { fn(); });
}

// Nothing notifies the condition and the predicate stays false, so only the time limit or the
// token ends the wait. A caller that must know which one checks the token.
void Context::sleepCtx(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
}

}  // namespace zelvo::engine
