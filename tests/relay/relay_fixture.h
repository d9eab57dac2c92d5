// A relay started in process for one test, and a small HTTP client for it
// (plain or over TLS with the test root trusted). Long polls are held only
// briefly so that time-outs are quick.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "relay/relay_server.h"
#include "relay/test_pki.h"

namespace zelvo::relay::testing {

struct HttpReply {
  int status = 0;  // 0: no reply (the connection failed or was cut)
  std::string body;
  std::string retry_after;
};

// A mailbox: its secret and address, with their wire texts.
struct TestBox {
  Bytes secret;
  Bytes addr;
  std::string secret_text;  // URL-safe base64, no padding
  std::string addr_text;
};
TestBox NewBox();

// An envelope of an accepted size, filled with `fill`.
std::string Envelope(size_t size, uint8_t fill);

// Whether `done` turns true within about two seconds, checked every
// millisecond. The relay counts a download after its last byte went out,
// which the client may see a moment before the count.
bool Eventually(const std::function<bool()>& done);

// The shared test root and leaf, made once per test program.
const TestPki& SharedPki();

class RelayFixture {
 public:
  // Starts a relay with `options` (its hold is shortened unless set).
  explicit RelayFixture(RelayOptions options = {}, bool tls = false);

  RelayServer& relay() { return *relay_; }
  const RelayOptions& options() const { return options_; }

  HttpReply Post(const std::string& path, const std::string& json);
  HttpReply PutFile(const std::string& query, const std::string& body);
  HttpReply GetPath(const std::string& path);

  // The calls with their JSON written here.
  HttpReply Open(const TestBox& box, bool invite = false);
  HttpReply Put(const TestBox& box, const std::string& envelope);
  HttpReply Get(const TestBox& box, int64_t after, bool wait);
  HttpReply Ack(const TestBox& box, int64_t upto);
  HttpReply Close(const TestBox& box);

  // Stops the relay and starts a new one with the same options (and data
  // folder), as a restart would.
  void Restart();

  std::unique_ptr<httplib::Client> NewClient() const;

 private:
  RelayOptions options_;
  bool tls_;
  std::unique_ptr<RelayServer> relay_;
};

}  // namespace zelvo::relay::testing
