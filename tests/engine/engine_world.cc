/*
 * Gives engine tests a world of their own: a relay on this machine, a disk in memory that can be
 * made to fail, and a host that records what the engine calls back. EngineWorld opens an engine on
 * these and attaches the host before handing it over. Running then drives the engine's loop on
 * another thread until it is stopped, while the test polls or moves the clock. Since callbacks may
 * come from that thread, the host guards its records with one mutex, and each callback first
 * checks that the engine lock isn't held.
 */
#include "core/account/relay_host.h"
#include "engine/engine_world.h"

#include <thread>

#include "core/errors.h"
#include "engine/life/records.h"
#include "store/mem_disk.h"

namespace zelvo::engine::testing {
namespace {

// Only the hold time and the TURN lifetime vary between tests; the rest is fixed and points to the
// loopback address.
relay::RelayOptions RelayFor(std::chrono::milliseconds hold, int64_t turn_ttl) {
  relay::RelayOptions o;
  o.hold = hold;
  o.turn.urls = {"turn:127.0.0.1:3478"};
  o.turn.username = "user";
  o.turn.credential = "pass";
  o.turn.ttl = turn_ttl;
  return o;
}

#ifndef NDEBUG
// Every engine suite fails when an account write named one contact while
// another had changed unwritten (Records::writeAccAfter proves each one),
// or when an outbox write reused the text of a row that had changed
// (Records::writeOutbox proves each one).
class NoStaleAccountWrites : public ::testing::Environment {
 public:
  // A global environment is torn down once, after the last test, so the counts cover every test in
  // the program.
  void TearDown() override {
    EXPECT_EQ(StaleAccountWrites(), 0) << "an account record was joined from a stale contact text";
    EXPECT_EQ(StaleOutboxWrites(), 0) << "an outbox record was joined from a stale row text";
  }
};
// The initializer registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kNoStaleAccountWrites =
    ::testing::AddGlobalTestEnvironment(new NoStaleAccountWrites);
#endif

}  // namespace

void RecordingHost::check(const Engine& e, const char* callback) {
  EXPECT_FALSE(EngineInternals::LockHeldHere(e)) << callback << " was called with the engine lock held";
}

std::vector<GroupCallEvent> RecordingHost::TakeGroupCalls() {
  std::lock_guard lock(mu_);
  // Hands over the events and leaves the list empty, so each call returns only what came since the
  // one before.
  return std::exchange(gcalls_, {});
}

// The callbacks keep references to this host and to the engine, so the host must outlive any
// callback the engine can still make.
void RecordingHost::Attach(Engine& e) {
  e.OnChange = [this, &e](const std::string& chat) {
    check(e, "OnChange");
    std::lock_guard lock(mu_);
    changes_.push_back(chat);
  };
  e.OnUnlinked = [this, &e] {
    check(e, "OnUnlinked");
    // Notified under the lock: a waiter that wakes may end the test and
    // destroy this host as soon as it can take the lock.
    std::lock_guard lock(mu_);
    ++unlinked_;
    cv_.notify_all();
  };
  // Builds a callback that takes any arguments, so one helper fits every signature. It records
  // nothing and checks only the lock rule.
  auto unexpected = [this, &e](const char* name) {
    return [this, &e, name](auto&&...) { check(e, name); };
  };
  e.OnContact = unexpected("OnContact");
  e.OnCall = unexpected("OnCall");
  e.OnBoxChanged = unexpected("OnBoxChanged");
  e.OnContactRequest = [this, &e](const ContactRequest& r) {
    check(e, "OnContactRequest");
    std::lock_guard lock(mu_);
    requests_.push_back(r);
  };
  e.OnGroupCall = [this, &e](const GroupCallEvent& ev) {
    check(e, "OnGroupCall");
    std::lock_guard lock(mu_);
    gcalls_.push_back(ev);
  };
  e.OnNotify = [this, &e](const Notice& n) {
    check(e, "OnNotify");
    std::lock_guard lock(mu_);
    notices_.push_back(n);
  };
  e.OnBroken = [this, &e](const Error& err) {
    check(e, "OnBroken");
    // A frozen store is the one cause tests accept here; any other error fails the test but is
    // still counted.
    EXPECT_TRUE(err.Is(core::ErrStoreFrozen())) << err.Message();
    std::lock_guard lock(mu_);
    ++broken_;
  };
  e.OnPlanChanged = unexpected("OnPlanChanged");
  e.OnLinked = unexpected("OnLinked");
}

std::vector<std::string> RecordingHost::Changes() const {
  std::lock_guard lock(mu_);
  return changes_;
}

int RecordingHost::Broken() const {
  std::lock_guard lock(mu_);
  return broken_;
}

std::vector<Notice> RecordingHost::Notices() const {
  std::lock_guard lock(mu_);
  return notices_;
}

std::vector<ContactRequest> RecordingHost::ContactRequests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int RecordingHost::Unlinked() const {
  std::lock_guard lock(mu_);
  return unlinked_;
}

bool RecordingHost::WaitUnlinked(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Counts from the start of the host, not of the wait: an unlink that came earlier satisfies it
  // at once.
  return cv_.wait_for(lock, limit, [&] { return unlinked_ >= n; });
}

// The token is taken from stop_ while done_ is being initialized, so stop_ has to be declared
// before done_.
Running::Running(Engine& e)
    : done_(std::async(std::launch::async, [&e, token = stop_.get_token()] { e.Run(token); })) {}

Running::~Running() {
  stop_.request_stop();
  // Waits without a limit, because the thread uses the engine by reference; the engine must
  // therefore outlive this object.
  done_.wait();
}

bool Running::Stop(std::chrono::milliseconds limit) {
  stop_.request_stop();
  // False means that Run is still going after the limit; the destructor will go on waiting for it.
  return done_.wait_for(limit) == std::future_status::ready;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the deadline is looked at, so it runs at least once even with a
  // limit of zero.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool EngineWorld::AdvanceUntil(const std::function<bool()>& done) {
  // Each failed round moves the test clock by 1'000 and then sleeps briefly, so the engine's
  // threads can act on the new time. The 30 seconds are real time, and a condition that already
  // holds leaves the clock alone.
  return WaitUntil([&] {
    if (done()) return true;
    clock_.Advance(1'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return false;
  }, std::chrono::seconds(30));
}

EngineWorld::EngineWorld(std::chrono::milliseconds hold, int64_t turn_ttl, const relay::TestPki* pki)
    : relay_(RelayFor(hold, turn_ttl), pki),
      disk_(std::make_shared<store::testkit::FaultDisk>(std::make_shared<store::MemDisk>())) {}

EngineOptions EngineWorld::Options() const {
  EngineOptions o;
  o.relay = relay_.TestMode();
  o.relay.timeout = std::chrono::seconds(20);
  o.hosts = core::RelayHosts{kDefaultHost, {kLegacyHost}};
  // Short periods keep the tests quick, while the relay timeout of 20 seconds leaves slow machines
  // room.
  o.tick = std::chrono::milliseconds(5);
  o.retry = std::chrono::milliseconds(20);
  o.media_period = std::chrono::milliseconds(5);
  return o;
}

Result<std::unique_ptr<Engine>> EngineWorld::TryOpen(std::string_view base) {
  // Every open uses the same disk and vault, so a second engine finds what the first one stored.
  auto e = Engine::OpenOn(disk_, vault_, base, clock_, Options());
  if (e) host_.Attach(**e);
  return e;
}

std::unique_ptr<Engine> EngineWorld::Open() {
  auto e = TryOpen(relay_.Base());
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().Message());
  // A failed open is recorded as a test failure and gives null, which the caller must not use.
  return e ? std::move(*e) : nullptr;
}

std::shared_ptr<store::Store> EngineWorld::OpenStore() {
  auto st = store::OpenStoreOn(disk_, vault_);
  EXPECT_TRUE(st.has_value());
  return st ? *st : nullptr;
}

}  // namespace zelvo::engine::testing
