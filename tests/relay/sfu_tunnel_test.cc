// "/sfu" through the relay to a media server behind it: a stand-in server
// on loopback that answers a WebSocket upgrade and then echoes, reached by
// a TLS client through the relay.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "relay/relay_fixture.h"

namespace zelvo::relay::testing {
namespace {

// A media server stand-in: takes one connection at a time, keeps the
// request head it got, answers 101 and echoes every byte until the client
// closes or `Hangup` is called.
class EchoServer {
 public:
  EchoServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoServer() {
    shutdown(listen_fd_, SHUT_RDWR);
    Hangup();
    thread_.join();
    close(listen_fd_);
  }
  int port() const { return port_; }
  std::string head() {
    std::lock_guard lock(mu_);
    return head_;
  }
  // Closes the open connection from this side.
  void Hangup() {
    std::lock_guard lock(mu_);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
  }

 private:
  void Serve() {
    for (;;) {
      const int c = accept(listen_fd_, nullptr, nullptr);
      if (c < 0) return;
      {
        std::lock_guard lock(mu_);
        conn_ = c;
      }
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        head_ = got.substr(0, got.find("\r\n\r\n") + 4);
      }
      const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      const std::string early = got.substr(got.find("\r\n\r\n") + 4);
      if (!early.empty()) send(c, early.data(), early.size(), MSG_NOSIGNAL);
      for (;;) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0 || send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) <= 0) break;
      }
      std::lock_guard lock(mu_);
      conn_ = -1;
      close(c);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int conn_ = -1;
  std::string head_;
};

// A TLS client of the relay that trusts the test root.
class TlsClient {
 public:
  explicit TlsClient(int port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    BIO* bio = BIO_new_mem_buf(SharedPki().root_pem.data(), static_cast<int>(SharedPki().root_pem.size()));
    X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), root);
    X509_free(root);
    BIO_free(bio);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    connected_ = connected_ && SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    close(fd_);
  }
  bool connected() const { return connected_; }
  bool Write(const std::string& text) {
    return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
  }
  // Reads until `size` bytes came or the connection ended.
  std::string Read(size_t size) {
    std::string got;
    char buf[16384];
    while (got.size() < size) {
      const int n = SSL_read(ssl_, buf, static_cast<int>(std::min(sizeof buf, size - got.size())));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Reads a reply head (through the empty line).
  std::string ReadHead() {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      const std::string one = Read(1);
      if (one.empty()) break;
      got += one;
    }
    return got;
  }
  // Everything until the connection ends.
  std::string ReadToEnd() { return Read(SIZE_MAX); }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

const std::string kUpgrade =
    "GET /sfu?v=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

RelayOptions WithSfu(int port) {
  RelayOptions options;
  options.sfu = "127.0.0.1:" + std::to_string(port);
  return options;
}

TEST(SfuTunnel, AnUpgradeReachesTheMediaServerAndBytesFlowBothWaysUntilItCloses) {
  EchoServer media;
  RelayFixture relay(WithSfu(media.port()), /*tls=*/true);
  TlsClient client(relay.relay().port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Write(kUpgrade));
  EXPECT_EQ(client.ReadHead().substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");

  const std::string head = media.head();
  EXPECT_EQ(head.rfind("GET /sfu?v=1 HTTP/1.1\r\n", 0), 0u) << head;
  for (const char* line : {"Upgrade: websocket\r\n", "Connection: Upgrade\r\n", "Sec-WebSocket-Version: 13\r\n",
                           "X-Forwarded-For: 127.0.0.1\r\n"}) {
    EXPECT_NE(head.find(line), std::string::npos) << line << " in " << head;
  }
  EXPECT_EQ(head.find("REMOTE_ADDR"), std::string::npos) << head;

  // Small and large writes come back whole, in order (the chunks stay
  // below what the loopback's buffers hold, so one thread can write and
  // then read).
  ASSERT_TRUE(client.Write("ping"));
  EXPECT_EQ(client.Read(4), "ping");
  for (int round = 0; round < 5; ++round) {
    std::string chunk(60'000, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + round);
    ASSERT_TRUE(client.Write(chunk));
    ASSERT_EQ(client.Read(chunk.size()), chunk) << "round " << round;
  }

  // The media server hangs up: the client's connection ends with nothing
  // of the relay's own after the media server's bytes.
  media.Hangup();
  EXPECT_EQ(client.ReadToEnd(), "");
}

TEST(SfuTunnel, AMediaServerThatCannotBeReachedGivesABadGateway) {
  int free_port = 0;
  {
    EchoServer gone;
    free_port = gone.port();
  }
  RelayFixture relay(WithSfu(free_port), /*tls=*/true);
  HttpReply r = relay.GetPath("/sfu");
  EXPECT_EQ(r.status, 502);
  EXPECT_NE(r.body.find("\"error\""), std::string::npos) << r.body;
}

TEST(SfuTunnel, WithoutAMediaServerSfuIsAnUnknownPath) {
  RelayFixture relay({}, /*tls=*/true);
  EXPECT_EQ(relay.GetPath("/sfu").status, 404);
}

TEST(SfuTunnel, TheRelayRefusesAMediaServerWithoutTlsOrWithABadAddress) {
  struct Case {
    std::string sfu;
    bool tls;
  };
  for (const Case& c : {Case{"127.0.0.1:9", false}, Case{"127.0.0.1", true}, Case{"127.0.0.1:x", true},
                        Case{"127.0.0.1:70000", true}, Case{":80", true}, Case{"127.0.0.1:0", true}}) {
    RelayOptions options;
    options.sfu = c.sfu;
    if (c.tls) options.tls = TlsIdentity{SharedPki().leaf_chain_pem, SharedPki().leaf_key_pem};
    EXPECT_FALSE(RelayServer::Start(options)) << c.sfu << " tls " << c.tls;
  }
}

TEST(SfuTunnel, StoppingTheRelayEndsAnOpenTunnel) {
  EchoServer media;
  RelayFixture relay(WithSfu(media.port()), /*tls=*/true);
  TlsClient client(relay.relay().port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Write(kUpgrade));
  ASSERT_EQ(client.ReadHead().substr(0, 12), "HTTP/1.1 101");
  relay.relay().Stop();
  EXPECT_EQ(client.ReadToEnd(), "");
}

}  // namespace
}  // namespace zelvo::relay::testing
