// zelvo-relay: the relay server as a program. Prints the port it listens on
// as its first line, then serves until interrupted (SIGINT or SIGTERM).
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "relay/relay_server.h"

namespace {

// The defaults quoted here repeat those in RelayOptions and TurnConfig, so a change there needs
// one here too.
constexpr std::string_view kUsage = R"(usage: zelvo-relay [options]
  --listen HOST:PORT     address to listen on (default 127.0.0.1:0, any free port;
                         an IPv6 host in brackets: [::1]:0)
  --cert FILE --key FILE serve HTTPS with this PEM chain (leaf first) and key
  --data DIR             keep mailboxes, messages and files in DIR (SQLite);
                         without it everything is kept in memory only
  --downloads DIR        serve GET /download/NAME from DIR
  --hold SECONDS         how long a waiting read is held (default 25)
  --turn-url URL         a TURN server address for calls (repeatable)
  --turn-user NAME --turn-password TEXT    fixed TURN credentials
  --turn-secret TEXT     shared secret for per-request TURN credentials
  --turn-ttl SECONDS     lifetime of TURN credentials (default 86400)
  --sfu HOST:PORT        pass "/sfu" (WebSocket upgrades included) to the media
                         server there, over plain HTTP; needs --cert and --key
  --workers N            worker threads, each serving one connection (default 256)
  --test-control         serve the fault switches under /test/ (tests only)
)";

// Accepts only text that is a number from start to end: "25s", "+5", " 5" and an empty string
// fail, as does a value beyond 64 bits. `out` may have been written even when the result is false,
// as with "25s".
bool ParseInt(std::string_view text, int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseListen(std::string_view text, zelvo::relay::RelayOptions& options) {
  // The last colon separates the port, so "[::1]:0" splits into "[::1]" and "0", and the brackets
  // are then removed. An empty host, as in ":8080" or "[]:80", is refused.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int64_t port = 0;
  if (host.empty() || !ParseInt(text.substr(colon + 1), port) || port < 0 || port > 65535) return false;
  // Written only after both parts have passed, so a failed parse leaves the options as they were.
  options.host = std::string(host);
  options.port = static_cast<int>(port);
  return true;
}

// Writes to stderr, because a program that starts the relay reads the port from stdout. The result
// is the exit status for a wrong command line; failures while starting give 1.
int Usage(std::string_view problem) {
  std::cerr << "zelvo-relay: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zelvo::relay::RelayOptions options;
  std::string cert, key;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Options without a value must be handled above the line that fetches one, or they would
    // swallow the next argument.
    if (arg == "--test-control") {
      options.test_control = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value for " + std::string(arg));
    // The next argument is taken whatever it looks like, even if it begins with dashes. A repeated
    // option overwrites the earlier value, except --turn-url, which adds to the list.
    std::string_view value = argv[++i];
    int64_t n = 0;
    if (arg == "--listen") {
      if (!ParseListen(value, options)) return Usage("bad --listen " + std::string(value));
    } else if (arg == "--cert") {
      cert = value;
    } else if (arg == "--key") {
      key = value;
    } else if (arg == "--data") {
      options.data_dir = std::string(value);
    } else if (arg == "--downloads") {
      options.downloads_dir = std::string(value);
    } else if (arg == "--hold") {
      if (!ParseInt(value, n) || n < 0 || n > 60) return Usage("bad --hold (0 to 60 seconds)");
      options.hold = std::chrono::seconds(n);
    } else if (arg == "--turn-url") {
      options.turn.urls.emplace_back(value);
    } else if (arg == "--turn-user") {
      options.turn.username = value;
    } else if (arg == "--turn-password") {
      options.turn.credential = value;
    } else if (arg == "--turn-secret") {
      options.turn.shared_secret = value;
    } else if (arg == "--turn-ttl") {
      if (!ParseInt(value, n) || n <= 0) return Usage("bad --turn-ttl");
      options.turn.ttl = n;
    } else if (arg == "--sfu") {
      options.sfu = std::string(value);
    } else if (arg == "--workers") {
      // The lower bound matches the minimum that RelayServer::Start enforces, so the number given
      // here is the number used.
      if (!ParseInt(value, n) || n < 4 || n > 4096) return Usage("bad --workers (4 to 4096)");
      options.workers = static_cast<int>(n);
    } else {
      return Usage("unknown option " + std::string(arg));
    }
  }
  // True when exactly one of the two was given.
  if (cert.empty() != key.empty()) return Usage("--cert and --key go together");
  if (!cert.empty()) {
    auto identity = zelvo::relay::LoadTlsIdentity(cert, key);
    if (!identity) {
      std::cerr << "zelvo-relay: " << identity.error().Message() << "\n";
      return 1;
    }
    options.tls = std::move(*identity);
  }

  // Signals are taken by this thread only, so the workers never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this has to come before Start. It
  // also keeps a signal that arrives during startup pending until sigwait collects it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto relay = zelvo::relay::RelayServer::Start(options);
  if (!relay) {
    std::cerr << "zelvo-relay: " << relay.error().Message() << "\n";
    return 1;
  }
  // The port is the one really bound, which matters when 0 was asked for. std::endl flushes, so a
  // parent reading through a pipe sees the line at once.
  std::cout << (*relay)->port() << "\n" << "zelvo-relay: serving " << (*relay)->BaseUrl() << std::endl;
  int sig = 0;
  // The main thread sleeps here for the server's whole life; the listener, worker and sweeper
  // threads do the work.
  sigwait(&signals, &sig);
  (*relay)->Stop();
  return 0;
}
