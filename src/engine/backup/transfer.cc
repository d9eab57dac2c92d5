// The account move's old side: the offer and its listener, accepting with
// the handshake limits, the user's confirmation, and the snapshot.
#include "engine/backup/transfer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/task_runner.h"
#include "core/errors.h"
#include "crypto/random.h"
#include "engine/backup/backup.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "store/record_file.h"
#include "store/record_name.h"
#include "store/relay_errors.h"
#include "store/transfer_code.h"

namespace zelvo::engine {
namespace {

using Steady = std::chrono::steady_clock;

// Adds one to the event's counter, which leaves it readable for poll until someone reads it, so a
// wake-up sent before the wait begins is not lost.
void WakeUp(int efd) {
  uint64_t one = 1;
  (void)!::write(efd, &one, sizeof one);
}

Result<Fd> NewEvent() {
  Fd fd(::eventfd(0, EFD_CLOEXEC));
  if (!fd) return Fail(Error::New("eventfd failed"));
  return fd;
}

// Handshakes running, in all and per remote address.
struct Counts {
  std::mutex mu;
  size_t all = 0;
  std::map<std::string, size_t> by_ip;
  // The first handshake to succeed puts its connection here; later ones find it filled and close
  // theirs.
  std::optional<TransferWon> won;
};

}  // namespace

Result<std::unique_ptr<TransferOffer>> OfferTransfer(const std::vector<std::string>& addrs, TransferSettings settings) {
  std::vector<std::string> lan = settings.filter(addrs);
  if (lan.empty()) return Fail(ErrXferNoLan());
  std::unique_ptr<TransferOffer> o(new TransferOffer());
  // The listener comes before the code because the code carries port_; settings is moved away
  // last, as its listen value is used here.
  Result<Fd> ln = ListenTcp(settings.listen, o->port_);
  if (!ln) return Fail(ln.error());
  Result<Fd> wake = NewEvent();
  if (!wake) return Fail(wake.error());
  o->ln_ = std::move(*ln);
  o->wake_ = std::move(*wake);
  o->secret_ = Secret(crypto::Rand(32));
  store::TransferCode code;
  code.addrs = std::move(lan);
  code.port = o->port_;
  code.secret = o->secret_;
  o->code_ = code.String();
  o->set_ = std::move(settings);
  return o;
}

// Signals the wait in accept and leaves the socket open, since callers may run on other threads
// while AcceptTcp is still using it. The reset follows in accept or Close.
void TransferOffer::closeListener() {
  if (wake_) WakeUp(wake_.get());
}

void TransferOffer::Close() {
  closeListener();
  ln_.reset();
  secret_.Wipe();
}

Result<TransferWon> TransferOffer::accept(std::stop_token stop) {
  if (!ln_) return Fail(core::ErrTransfer());
  std::stop_callback cut(stop, [this] { closeListener(); });
  const Steady::time_point deadline = Steady::now() + set_.offer;
  // The handshake tasks refer to counts, so it is declared before their runner and outlives it.
  Counts counts;
  {
    TaskRunner shakes;  // stopping it cuts every handshake still running
    for (;;) {
      Result<Accepted> in = AcceptTcp(ln_.get(), wake_.get(), deadline);
      if (!in) break;
      {
        std::lock_guard lock(counts.mu);
        if (counts.all >= set_.max_handshakes || counts.by_ip[in->ip] >= set_.per_address) {
          // Looking an address up in by_ip creates a zero entry; it is removed again so that
          // refused addresses do not pile up in the map.
          if (counts.by_ip[in->ip] == 0) counts.by_ip.erase(in->ip);
          continue;  // closed at once
        }
        ++counts.all;
        ++counts.by_ip[in->ip];
      }
      auto conn = std::make_shared<Accepted>(std::move(*in));
      bool started = shakes.Run([this, conn, &counts, deadline](std::stop_token own) {
        auto d = std::make_unique<DConn>(std::move(conn->fd));
        // No handshake outlasts the offer: with 10 seconds of the offer left, a 30-second
        // handshake limit becomes 10.
        d->SetDeadline(std::min(Steady::now() + set_.handshake, deadline));
        std::optional<store::TransferConn> t;
        {
          // The callback lives just for the handshake; its destructor waits for a Shut already
          // running, so d can be moved into won afterwards.
          std::stop_callback shut(own, [&] { Shut(d->fd()); });
          Result<store::TransferConn> shook = store::TransferServe(*d, secret_.view());
          if (shook) t.emplace(std::move(*shook));
        }
        std::lock_guard lock(counts.mu);
        if (t && !own.stop_requested() && !counts.won) {
          d->SetDeadline({});
          counts.won.emplace(TransferWon{std::move(d), std::move(t)});
          closeListener();
        } else if (t) {
          t->Close();
        }
        if (--counts.by_ip[conn->ip] == 0) counts.by_ip.erase(conn->ip);
        --counts.all;
      });
      if (!started) break;
    }
  }
  ln_.reset();
  if (!counts.won) return Fail(core::ErrTransfer());
  return std::move(*counts.won);
}

// Runs two tasks side by side, one asking the user and one watching the peer's socket, and waits
// for whichever ends first, the confirm time or a stop.
Status askCode(std::stop_token stop, DConn& d, const std::string& code, const AskFn& ask,
               const TransferSettings& settings) {
  struct Shared {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<bool> answer;
    bool watched = false;
    bool cut = false;  // the watcher ended through our own signal
  };
  auto sh = std::make_shared<Shared>();
  Result<Fd> cancel = NewEvent();
  if (!cancel) return Fail(cancel.error());
  d.SetWait(std::chrono::milliseconds(0));
  d.SetDeadline({});
  // A source of its own, since the question is withdrawn for a timeout or a peer event as well as
  // for the caller's stop.
  std::stop_source asked;
  std::stop_callback relay(stop, [&] { asked.request_stop(); });
  TaskRunner tasks;
  tasks.Run([sh, fd = d.fd(), efd = cancel->get()](std::stop_token) {
    pollfd p[2] = {{fd, POLLIN, 0}, {efd, POLLIN, 0}};
    int got;
    do got = ::poll(p, 2, -1);
    while (got < 0 && errno == EINTR);
    std::lock_guard lock(sh->mu);
    sh->watched = true;
    // Set when our event fired and the socket stayed quiet. If both fired, or poll failed, it
    // stays false and the peer counts as having moved.
    sh->cut = got > 0 && p[0].revents == 0 && p[1].revents != 0;
    sh->cv.notify_all();
  });
  tasks.Run([sh, &ask, &code, token = asked.get_token()](std::stop_token) {
    bool yes = ask(token, code);
    std::lock_guard lock(sh->mu);
    sh->answer = yes;
    sh->cv.notify_all();
  });
  {
    std::unique_lock lock(sh->mu);
    sh->cv.wait_until(lock, stop, Steady::now() + settings.confirm, [&] { return sh->answer || sh->watched; });
  }
  asked.request_stop();
  // Wakes the watcher in case it is still polling, since cut is known only once it has ended.
  WakeUp(cancel->get());
  std::unique_lock lock(sh->mu);
  sh->cv.wait(lock, [&] { return sh->watched; });
  const bool peer_moved = !sh->cut;
  const std::optional<bool> answer = sh->answer;
  lock.unlock();
  tasks.Stop();  // the question ends once `ask` saw its cancellation
  // A stop also shows up here, because SendTransfer's stop callback shuts the same socket; the
  // token tells it from a peer that sent data or hung up.
  if (peer_moved) return Fail(stop.stop_requested() ? store::ErrCancelled() : core::ErrTransfer());
  if (stop.stop_requested()) return Fail(store::ErrCancelled());
  if (answer && *answer) return {};
  return Fail(ErrXferNotConfirmed());
}

// Unlike Backup, this takes each stored record as it is, view-once lines included; media names are
// just noted, and their contents are read by PutEach after the lock is released.
Status Engine::Snapshot(store::ByteSink& w) {
  struct Rec {
    std::string name;
    Secret data;
  };
  std::vector<Rec> recs;
  std::vector<std::string> media;
  {
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
    Result<std::vector<std::string>> names = st_->List("");
    if (!names) return Fail(names.error());
    for (std::string& name : *names) {
      if (!store::ValidRecordName(name)) continue;
      if (name.starts_with("media-")) {
        media.push_back(std::move(name));
        continue;
      }
      Result<std::optional<Bytes>> raw = st_->GetRaw(name);
      if (!raw) return Fail(raw.error());
      if (raw->has_value()) recs.push_back({std::move(name), Secret(std::move(**raw))});
    }
  }
  store::RecWriter file(w);
  for (const Rec& r : recs) {
    if (Status s = file.Put(r.name, r.data.view()); !s) return s;
  }
  if (Status s = PutEach(file, *st_, media); !s) return s;
  return file.Close();
}

Status Engine::SendTransfer(std::stop_token stop, TransferOffer& offer,
                            const std::function<bool(std::stop_token, const std::string&)>& ask,
                            const std::function<void()>& halt, const std::function<Status()>& commit,
                            const std::function<void(int64_t)>& progress) {
  // Declared before the first return, so the offer's secret is wiped on each way out.
  struct Wipe {
    TransferOffer& o;
    ~Wipe() { o.Close(); }
  } wipe{offer};
  {
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
  }
  Result<TransferWon> won = offer.accept(stop);
  if (!won) return Fail(won.error());
  DConn& d = *won->d;
  store::TransferConn& t = *won->t;
  struct Done {
    store::TransferConn& t;
    ~Done() { t.Close(); }
  } done{t};
  std::stop_callback shut(stop, [&] { Shut(d.fd()); });
  if (stop.stop_requested()) return Fail(store::ErrCancelled());
  const TransferSettings& set = offer.Settings();
  if (Status s = askCode(stop, d, t.Code(), ask, set); !s) return s;
  d.SetWait(set.idle);
  d.SetStep(progress);
  d.Extend();
  // Runs after the user's yes and before Go and the snapshot; the stop is checked again because
  // halt may take a while.
  if (halt) halt();
  if (stop.stop_requested()) return Fail(store::ErrCancelled());
  if (Status s = t.SendGo(); !s) return s;
  Result<store::StreamWriter> data = t.Data();
  if (!data) return Fail(data.error());
  if (Status s = Snapshot(*data); !s) {
    data->Abort();
    return s;
  }
  if (Status s = data->Close(); !s) return s;
  // Without the peer's done, commit is never reached. The bye goes out after commit succeeded, and
  // its own failure is ignored since the move is already settled.
  if (!t.WaitDone()) return Fail(ErrXferNoDone());
  if (commit) {
    if (Status s = commit(); !s) return s;
  }
  (void)t.SendBye();
  return {};
}

}  // namespace zelvo::engine
