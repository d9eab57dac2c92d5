#include "relay/sfu_tunnel.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>

#include "base/json.h"
#include "relay/wire.h"

namespace zelvo::relay {

namespace {

// How often a waiting copy looks at the relay's stop.
constexpr int kTickMs = 250;

bool SameWord(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The header names the HTTP library adds to a request for its handlers.
bool AddedByLibrary(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The request as the media server gets it: a WebSocket upgrade keeps its
// connection; anything else is the connection's last request.
std::string HeadFor(const httplib::Request& req) {
  const bool upgrade = SameWord(req.get_header_value("Upgrade"), "websocket");
  std::string head = req.method + " " + req.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : req.headers) {
    if (AddedByLibrary(name) || (!upgrade && SameWord(name, "Connection"))) continue;
    head += name + ": " + value + "\r\n";
  }
  head += "X-Forwarded-For: " + req.remote_addr + "\r\n";
  if (!upgrade) head += "Connection: close\r\n";
  return head + "\r\n";
}

// A TCP connection to host:port, or -1.
int Dial(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Waits until `fd` is ready for `events`; false when the relay stops first.
bool WaitFor(int fd, short events, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, kTickMs);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

// Writes all of `p` to the client, whether its socket blocks or not.
bool SslWriteAll(SSL* ssl, int fd, const char* p, size_t n, const std::stop_token& stop) {
  while (n > 0) {
    int w = SSL_write(ssl, p, static_cast<int>(std::min<size_t>(n, INT_MAX)));
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    const int e = SSL_get_error(ssl, w);
    if (e == SSL_ERROR_WANT_WRITE && WaitFor(fd, POLLOUT, stop)) continue;
    if (e == SSL_ERROR_WANT_READ && WaitFor(fd, POLLIN, stop)) continue;
    return false;
  }
  return true;
}

// Copies bytes both ways until either side closes or the relay stops.
void Copy(SSL* ssl, int client, int server, const std::stop_token& stop) {
  std::array<char, 16384> buf;
  while (!stop.stop_requested()) {
    // Bytes that TLS has read and decrypted already are not seen by poll.
    bool from_client = SSL_pending(ssl) > 0;
    if (!from_client) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      const int r = poll(p, 2, kTickMs);
      if (r < 0 && errno != EINTR) return;
      if (r <= 0) continue;
      if (p[1].revents != 0) {
        const ssize_t n = recv(server, buf.data(), buf.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        if (!SslWriteAll(ssl, client, buf.data(), static_cast<size_t>(n), stop)) return;
      }
      from_client = p[0].revents != 0;
    }
    if (from_client) {
      const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
      if (n > 0) {
        if (!SendAll(server, buf.data(), static_cast<size_t>(n))) return;
        continue;
      }
      const int e = SSL_get_error(ssl, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
      return;
    }
  }
}

void Refuse(httplib::Response& res, int status, std::string text) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(json::Encode(ErrorReply{std::move(text)}), "application/json");
}

}  // namespace

bool ParseHostPort(std::string_view text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const std::string_view digits = text.substr(colon + 1);
  int p = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
  if (h.empty() || ec != std::errc() || end != digits.data() + digits.size() || p < 0 || p > 65535) return false;
  host = std::string(h);
  port = p;
  return true;
}

void InstallSfuTunnel(httplib::Server& server, std::string host, int port, std::stop_token stop) {
  server.Get("/sfu", [host = std::move(host), port, stop](const httplib::Request& req, httplib::Response& res) {
    // The library hands its handlers the connection's TLS session; the
    // tunnel reads and writes through it from here on.
    SSL* ssl = const_cast<SSL*>(req.ssl);
    if (ssl == nullptr) return Refuse(res, 501, "медиасервер доступен только по HTTPS");
    const int media = Dial(host, port);
    if (media < 0) return Refuse(res, 502, "медиасервер недоступен");
    const int client = SSL_get_fd(ssl);
    const std::string head = HeadFor(req);
    if (SendAll(media, head.data(), head.size())) Copy(ssl, client, media, stop);
    close(media);
    // The connection carried the media server's reply: nothing of the
    // library's own may follow it, so both directions are closed here.
    SSL_shutdown(ssl);
    shutdown(client, SHUT_RDWR);
    res.set_header("Connection", "close");
  });
}

}  // namespace zelvo::relay
