// The relay server: mailboxes with long polls, the file store, TURN
// credentials and update downloads over HTTP or HTTPS. Tests start it in
// process on an ephemeral loopback port:
//
//   RelayOptions options;              // 127.0.0.1, port 0, plain HTTP
//   options.hold = std::chrono::milliseconds(200);   // short long polls
//   options.tls = TlsIdentity{pki.leaf_chain_pem, pki.leaf_key_pem};  // HTTPS
//   auto relay = RelayServer::Start(options);
//   if (!relay) ...;                   // the error says why
//   std::string base = (*relay)->BaseUrl();   // "https://127.0.0.1:41234"
//   (*relay)->faults().ReportGone(core::BoxAddr(secret));
//
// and stop it by destroying it (or Stop). The zelvo-relay program is a thin
// command line around the same class.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "relay/faults.h"
#include "relay/files.h"
#include "relay/mailboxes.h"

namespace zelvo::relay {

// A certificate chain (leaf first, PEM) and the leaf's private key (PEM).
struct TlsIdentity {
  std::string cert_chain_pem;
  std::string key_pem;
};

// Reads a TlsIdentity from two PEM files.
Result<TlsIdentity> LoadTlsIdentity(const std::filesystem::path& cert_chain,
                                    const std::filesystem::path& key);

// What /v1/turn hands out. With a shared secret the credentials are made
// per request for the TURN service's shared-secret mode (username
// "<expiry>:zelvo", credential the base64 HMAC-SHA1 of the username under
// the secret, valid `ttl` seconds); without one, username and credential
// are given as configured.
struct TurnConfig {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  std::string shared_secret;
  int64_t ttl = 86'400;
};

struct RelayOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::optional<TlsIdentity> tls;  // absent: plain HTTP
  // How long a read with "wait" is held when no message comes.
  std::chrono::milliseconds hold{25'000};
  // Empty: memory only. Else mailboxes, messages and files are kept there.
  std::filesystem::path data_dir;
  // Empty: /download/ answers 404 for every name.
  std::filesystem::path downloads_dir;
  TurnConfig turn;
  MailboxLimits mailboxes;
  FileLimits files;
  // Each connection holds a worker while it is open, long polls included,
  // so this bounds the connections served at once.
  int workers = 256;
  // How long an idle kept-alive connection is held open.
  int keep_alive_seconds = 2;
  // How often retention runs; tests call Sweep instead.
  std::chrono::milliseconds sweep_interval{60'000};
  const Clock* clock = nullptr;  // null: the system clock
  // Serves the fault switches and inspection under /test/ (test_control.h);
  // for tests that run the program. Never on a relay others can reach.
  bool test_control = false;
  // "host:port" of a media server reached through "/sfu" on this relay
  // (sfu_tunnel.h); HTTPS only. Empty: "/sfu" is an unknown path.
  std::string sfu;
};

class RelayServer {
 public:
  // Binds, starts serving on worker threads and returns once the port is
  // open. Fails when the address cannot be bound, the TLS identity does not
  // load, the data folder cannot be opened or `sfu` is set without TLS or
  // is not "host:port". Sets SIGPIPE to be ignored
  // for the whole process: the sockets are written without MSG_NOSIGNAL.
  static Result<std::unique_ptr<RelayServer>> Start(RelayOptions options);

  // Stops: held long polls end at once, then the workers are joined.
  ~RelayServer();
  void Stop();

  int port() const;
  // "http://127.0.0.1:PORT" or "https://...", without a trailing "/";
  // an IPv6 host is written in brackets.
  std::string BaseUrl() const;

  // The switches that make this relay misbehave; see faults.h.
  FaultSwitches& faults();
  // Direct access for inspection (Contents, Exists, Info) and for Renumber.
  Mailboxes& mailboxes();
  FileStore& files();

  // Requests received for an exact path ("/v1/box/put", "/v1/file/<id>"),
  // counted as they arrive, whatever became of them.
  int64_t RequestCount(const std::string& path) const;
  // Client connections (address and port) that sent requests, so a test can
  // tell kept-alive connections from new ones.
  int64_t ConnectionCount() const;
  void ResetRequestCounts();

  // Applies retention now (messages, invite boxes, files).
  void Sweep();

  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  struct Impl;

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::relay
