/*
 * Builds the relay from its parts and runs it. Start opens the journal, restores the stores from
 * it, sets up the HTTP or HTTPS server with its routes, binds, and then starts a listener thread
 * and a periodic sweeper. All of them share one heap-allocated Impl, whose address stays fixed
 * while its owning pointer moves. Stop ends held reads first and then joins the listener.
 */
#include "relay/relay_server.h"

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <utility>

#include "base/task_runner.h"
#include "base/wake_signal.h"
#include "relay/http_api.h"
#include "relay/sfu_tunnel.h"
#include "relay/sqlite_journal.h"
#include "relay/test_control.h"
#include "relay/tls.h"

namespace zelvo::relay {

// Member order matters: members are destroyed in reverse, so the server goes before the API and
// stores it uses, and the stores before the journal and clock. `clock` is initialised from
// `options`, which must therefore be declared first.
struct RelayServer::Impl {
  explicit Impl(RelayOptions opts)
      : options(std::move(opts)),
        clock(options.clock ? *options.clock : SystemClock::Instance()) {}

  RelayOptions options;
  const Clock& clock;
  std::unique_ptr<SqliteJournal> journal;
  std::unique_ptr<Mailboxes> mailboxes;
  std::unique_ptr<FileStore> files;
  FaultSwitches faults;
  std::stop_source stop;
  std::unique_ptr<HttpApi> api;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  std::atomic<bool> listener_done{false};
  TaskRunner sweeper;
  int port = 0;
  bool stopped = false;
};

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayServer::~RelayServer() { Stop(); }

Result<std::unique_ptr<RelayServer>> RelayServer::Start(RelayOptions options) {
  // The HTTP library writes to sockets without MSG_NOSIGNAL: a client that
  // hangs up during a reply would otherwise kill the whole process.
  ::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>(std::move(options));
  Impl& s = *impl;
  std::string sfu_host;
  int sfu_port = 0;
  if (!s.options.sfu.empty()) {
    if (!s.options.tls) return Fail(Error::New("relay: the media server is reached only over HTTPS (--cert, --key)"));
    // Port 0 means "any free port" only when listening; there is nothing to connect to, so it is
    // refused here.
    if (!ParseHostPort(s.options.sfu, sfu_host, sfu_port) || sfu_port == 0) {
      return Fail(Error::New("relay: the media server address is not host:port: " + s.options.sfu));
    }
  }
  Journal* journal = nullptr;
  if (!s.options.data_dir.empty()) {
    auto opened = SqliteJournal::Open(s.options.data_dir);
    if (!opened) return Fail(opened.error());
    s.journal = std::move(*opened);
    journal = s.journal.get();
  }
  s.mailboxes = std::make_unique<Mailboxes>(s.clock, journal, s.options.mailboxes);
  s.files = std::make_unique<FileStore>(s.clock, journal, s.options.files);
  // Must finish before the port opens, or early requests would find their mailboxes missing and
  // Restore could replace ones just opened.
  if (journal) {
    Result<JournalContents> contents = journal->Load();
    if (!contents) return Fail(contents.error());
    s.mailboxes->Restore(*contents);
    s.files->Restore(*contents);
  }

  if (s.options.tls) {
    const TlsIdentity identity = *s.options.tls;
    s.server = std::make_unique<httplib::SSLServer>(
        [identity](SSL_CTX& ctx) { return ConfigureTls(ctx, identity); });
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  if (!s.server->is_valid()) return Fail(Error::New("relay: the TLS certificate or key does not load"));
  // Repeats the program's lower limit for callers that fill in RelayOptions themselves.
  int workers = std::max(4, s.options.workers);
  // The server takes ownership of the pool returned here.
  s.server->new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  s.server->set_keep_alive_timeout(std::max(1, s.options.keep_alive_seconds));
  s.server->set_keep_alive_max_count(1000);
  s.server->set_tcp_nodelay(true);
  // Generous, so that a slow machine (a loaded CI runner, sanitizers) does
  // not cut a TLS handshake or a large body short.
  s.server->set_read_timeout(std::chrono::seconds(30));
  s.server->set_write_timeout(std::chrono::seconds(30));
  // The context refers to members of Impl, so the API must not outlive it.
  s.api = std::make_unique<HttpApi>(
      ApiContext{*s.mailboxes, *s.files, s.faults, s.options, s.clock, s.stop.get_token()});
  s.api->Install(*s.server);
  if (!sfu_host.empty()) InstallSfuTunnel(*s.server, sfu_host, sfu_port, s.stop.get_token());
  if (s.options.test_control) InstallTestControl(*s.server, *s.api, s.faults, *s.mailboxes, *s.files);

  if (s.options.port == 0) {
    s.port = s.server->bind_to_any_port(s.options.host);
  } else if (s.server->bind_to_port(s.options.host, s.options.port)) {
    s.port = s.options.port;
  } else {
    s.port = -1;
  }
  // Catches both failures: binding to any port reports a negative number, and the fixed-port
  // branch sets -1.
  if (s.port <= 0) {
    return Fail(Error::New("relay: cannot listen on " + s.options.host + ":" + std::to_string(s.options.port)));
  }
  httplib::Server* server = s.server.get();
  std::atomic<bool>* done = &s.listener_done;
  s.listener = std::thread([server, done] {
    server->listen_after_bind();
    *done = true;
  });
  // The server ignores a stop that comes before its accept loop runs, so
  // Start returns only once the loop is running.
  while (!server->is_running() && !s.listener_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server->is_running()) {
    // The listener has already ended, but destroying a thread that was not joined would terminate
    // the process.
    s.listener.join();
    return Fail(Error::New("relay: the server did not start"));
  }
  auto interval = s.options.sweep_interval;
  Impl* raw = impl.get();
  s.sweeper.Run([raw, interval](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Nothing opens this gate, so waiting on it is a sleep of one interval that a stop request
      // can cut short. The first sweep comes after a full interval, not at startup.
      Gate never;
      if (never.WaitFor(stop, interval)) break;
      if (stop.stop_requested()) break;
      raw->mailboxes->Sweep();
      raw->files->Sweep();
    }
  });
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

void RelayServer::Stop() {
  Impl& s = *impl_;
  // Makes a second call harmless, such as the destructor after an explicit Stop. The flag is a
  // plain bool, so calls must not overlap.
  if (s.stopped) return;
  s.stopped = true;
  // Comes before the join below, which waits for the workers: a held read would otherwise keep one
  // busy until its hold ran out.
  s.stop.request_stop();
  s.sweeper.Stop();
  s.server->stop();
  if (s.listener.joinable()) s.listener.join();
}

int RelayServer::port() const { return impl_->port; }

std::string RelayServer::BaseUrl() const {
  const std::string& host = impl_->options.host;
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(impl_->options.tls ? "https" : "http") + "://" + shown + ":" + std::to_string(impl_->port);
}

FaultSwitches& RelayServer::faults() { return impl_->faults; }
Mailboxes& RelayServer::mailboxes() { return *impl_->mailboxes; }
FileStore& RelayServer::files() { return *impl_->files; }

int64_t RelayServer::RequestCount(const std::string& path) const { return impl_->api->RequestCount(path); }
int64_t RelayServer::ConnectionCount() const { return impl_->api->ConnectionCount(); }
void RelayServer::ResetRequestCounts() { impl_->api->ResetRequestCounts(); }

// Runs on the caller's thread and may coincide with the timed sweep.
void RelayServer::Sweep() {
  impl_->mailboxes->Sweep();
  impl_->files->Sweep();
}

}  // namespace zelvo::relay
