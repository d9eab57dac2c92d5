// The duress PIN's settings and the wipe it starts.
#include <condition_variable>
#include <mutex>

#include "core/account/sync.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/life/deadline.h"
#include "engine/lock/pin_desk.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {
namespace {

// The mailbox closing outlives the engine it came from: it runs on a
// process-wide runner, cancelled only when the process ends.
TaskRunner& background() {
  static TaskRunner runner;
  return runner;
}

// Signals the end of a background closing to a waiting Duress.
struct Done {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};


// The end of every wipe: Wipe, then (unless NoNew) Open, name and web
// flag.
Result<std::unique_ptr<Engine>> FinishWipe(DuressHost& host, const std::string& name, bool web) {
  // An error here returns before Unmark, so the mark stays stored and FinishDuress can run the
  // wipe again at a later start.
  if (Status s = host.Wipe(); !s) return Fail(s.error());
  auto sweep = [&host] {
    // The task holds a bare pointer to the host, so the host must outlive the sweep.
    if (auto* sweeper = dynamic_cast<Sweeper*>(&host)) background().Run([sweeper](std::stop_token) { sweeper->Sweep(); });
  };
  // Success with a null engine: callers must test the pointer as well as the result.
  if (auto* no_new = dynamic_cast<NoNewHost*>(&host); no_new && no_new->NoNew()) {
    (void)host.Unmark();
    sweep();
    return std::unique_ptr<Engine>();
  }
  if (!name.empty()) {
    // Wipe may have left another vault, so the name is wrapped again with the present one; an
    // interruption before Unmark can then still recover it.
    if (auto wrapped = host.Vault().Wrap(ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size()))) {
      (void)host.Mark(*wrapped);
    }
  }
  Result<std::unique_ptr<Engine>> opened = host.Open();
  if (!opened) return Fail(opened.error());
  std::unique_ptr<Engine> e = std::move(*opened);
  if (!name.empty()) {
    // The mark is still set while the new account is being prepared, so a failure here closes the
    // engine and leaves the wipe to be repeated.
    if (Status s = e->SetName(name); !s) {
      e->Close();
      return Fail(s.error());
    }
  }
  if (web && !e->IsWeb()) {
    if (Status s = e->SetWeb(); !s) {
      e->Close();
      return Fail(s.error());
    }
  }
  (void)host.Unmark();
  sweep();
  return e;
}

}  // namespace

// The order is pinMu_ first, then mu_. Both PIN hashes run with mu_ free, which is why p_.Lock is
// tested again once mu_ is held.
Status Engine::SetDuress(std::string_view pin, std::string_view duress) {
  if (!LockState().PIN) return Fail(ErrLockNoPin());
  if (!validPIN(duress)) return Fail(ErrLockPinForm());
  std::lock_guard pin_lock(pin_->pinMu_);
  if (PinCheck c = pin_->checkPIN(pin); !c.status) return c.status;
  // checkPIN has just proved `pin` to be the main PIN, so comparing the two entries is enough.
  // Equal PINs must be refused, because a check reports the duress match first and the main PIN
  // would stop unlocking.
  if (ConstantTimeEqual(ByteView(reinterpret_cast<const uint8_t*>(duress.data()), duress.size()),
                        ByteView(reinterpret_cast<const uint8_t*>(pin.data()), pin.size()))) {
    return Fail(ErrLockPinOther());
  }
  const PinCost cost = duressDefaults();
  Bytes salt = crypto::Rand(kPinSaltLen);
  Secret hash = pinHashP(duress, salt, cost);
  std::lock_guard lock(mu_);
  if (!p_.Lock) return Fail(ErrLockNoPin());
  Bytes old = p_.Lock->DHash;
  Status s = pin_->editLock([&](LockCfg& l) {
    l.DHash.assign(hash.begin(), hash.end());
    l.DSalt = std::move(salt);
    l.DT = cost.t;
    l.DM = cost.m;
    l.DP = cost.p;
  });
  SecureWipe(old);
  return s;
}

// With DHash empty and the costs at zero, refOf uses a random salt and the default duress cost, so
// later checks still make two hash runs.
Status Engine::ClearDuress(std::string_view pin) {
  std::lock_guard pin_lock(pin_->pinMu_);
  if (PinCheck c = pin_->checkPIN(pin); !c.status) return c.status;
  std::lock_guard lock(mu_);
  if (!p_.Lock) return Fail(ErrLockPin());
  Bytes old = p_.Lock->DHash;
  Status s = pin_->editLock([](LockCfg& l) {
    SecureClear(l.DHash);
    l.DSalt.clear();
    l.DT = 0;
    l.DM = 0;
    l.DP = 0;
  });
  SecureWipe(old);
  return s;
}

// Copies under mu_ what the mailbox closing needs, stores the mark, closes the engine, wipes, and
// only then starts the closing in the background. The copies must come first, since the wipe
// destroys their source.
Result<std::unique_ptr<Engine>> Engine::Duress(DuressHost& host) {
  std::string name, base;
  bool web = false;
  std::vector<Secret> secrets;
  std::vector<Outgoing> rows;
  {
    std::lock_guard lock(mu_);
    name = acc_.Name;
    web = acc_.Web;
    base = s_.Base;
    secrets.push_back(acc_.BoxSecret);
    for (const core::OldBox& old : acc_.Old) secrets.push_back(old.Secret);
    if (acc_.Primary()) {
      if (acc_.Own) {
        for (const auto& [dev, sess] : acc_.Own->Sess) {
          if (sess.BoxSec.size() == 32) secrets.push_back(sess.BoxSec);
        }
      }
      for (const ClosingBox& job : s_.Closing) secrets.push_back(job.Sec);
    } else if (acc_.Own && !acc_.Unlinked) {
      // A linked device says goodbye to the account's own devices. The message is sealed now,
      // while the session state still exists, and travels later as finished rows.
      core::Body bye = core::NewBody("sync", UnixMillis(nowMs()));
      bye.Sync = core::Sync{.Op = "bye"};
      // A sealing error leaves no rows: nothing may stop the wipe.
      if (auto sealed = fanout_->sealFor(*acc_.Own, {core::DevID{}}, "", "", bye, 0)) rows = std::move(*sealed);
    }
  }
  // The mark first, so that an interruption from here on finds the wipe.
  Bytes mark{0};
  // If wrapping fails the mark is a single zero byte: it still records that a wipe is due, though
  // not the name.
  if (auto wrapped = host.Vault().Wrap(ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size()))) {
    mark = std::move(*wrapped);
  }
  (void)host.Mark(mark);
  Close();
  // The result is held back rather than returned, so the mailboxes are closed even when the wipe
  // failed.
  Result<std::unique_ptr<Engine>> result = FinishWipe(host, name, web);

  auto done = std::make_shared<Done>();
  const store::RelaySettings relay = options_.relay;
  // The task owns copies of all it uses and does not capture `this`, because the engine may be
  // gone before it ends.
  background().Run([done, base, relay, hosts = options_.hosts, wait = options_.duress_wait, rows = std::move(rows),
                    secrets = std::move(secrets)](std::stop_token stop) {
    Deadline limit(wait, stop);
    closeBoxes(limit.token(), base, relay, hosts, rows, secrets);
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  });
  if (auto* waiter = dynamic_cast<BoxWaiter*>(&host)) {
    // The predicate covers a task that finished before the wait began. On a timeout the task
    // carries on; its own share of Done keeps the mutex and condition alive.
    std::unique_lock lock(done->mu);
    done->cv.wait_for(lock, waiter->BoxWait(), [&] { return done->done; });
  }
  return result;
}

// Completes a wipe that was cut short. The mark holds just the name, so the web flag is passed as
// false; an unreadable mark leaves the name empty and the wipe still runs.
Result<FinishedWipe> Engine::FinishDuress(DuressHost& host) {
  std::optional<Bytes> mark = host.Marked();
  if (!mark) return FinishedWipe{};
  std::string name;
  if (auto plain = host.Vault().Unwrap(*mark)) name.assign(plain->begin(), plain->end());
  // `plain` wiped itself once copied.
  auto e = FinishWipe(host, name, false);
  if (!e) return Fail(e.error());
  return FinishedWipe{std::move(*e), true};
}

}  // namespace zelvo::engine
