/*
 * Starts a relay server for a test and builds the client settings that reach it. The constructor
 * fills in test defaults, adds a TLS identity if a PKI is given and throws when the start fails,
 * so a finished LiveRelay holds a started server. NamedHost and Pinned read the port from that
 * server, and OpenBox sends its request through a test-mode client of its own.
 */
#include "store/live_relay.h"

#include <stdexcept>

#include "core/account/account.h"
#include "crypto/random.h"

namespace zelvo::store::testing {

const relay::TestPki& TestRoot() {
  static const relay::TestPki pki = relay::MakeTestPki({kRelayName});
  return pki;
}

const relay::TestPki& OtherRoot() {
  static const relay::TestPki pki = relay::MakeTestPki({kRelayName});
  return pki;
}

Box NewBox() {
  Box box;
  box.secret = crypto::Rand(32);
  box.addr = core::BoxAddr(box.secret);
  return box;
}

Bytes Envelope(uint8_t fill, size_t size) { return Bytes(size, fill); }

LiveRelay::LiveRelay(relay::RelayOptions options, const relay::TestPki* pki) {
  const relay::RelayOptions defaults;
  // Only a value equal to the relay's default is replaced, so a test that passes that default on
  // purpose gets 300 ms as well.
  if (options.hold == defaults.hold) options.hold = std::chrono::milliseconds(300);
  // Fewer workers than in use: each test starts its own relay.
  if (options.workers == defaults.workers) options.workers = 24;
  if (pki != nullptr) options.tls = relay::TlsIdentity{pki->leaf_chain_pem, pki->leaf_key_pem};
  auto started = relay::RelayServer::Start(std::move(options));
  if (!started) throw std::runtime_error(started.error().Message());
  server_ = std::move(*started);
}

std::string LiveRelay::NamedHost() const { return std::string(kRelayName) + ":" + std::to_string(server_->port()); }

RelaySettings LiveRelay::TestMode() const {
  RelaySettings s;
  s.test_mode = true;
  s.trust.roots_pem = TestRoot().root_pem;
  return s;
}

RelaySettings LiveRelay::Pinned(std::vector<std::string> pins, std::string roots_pem) const {
  RelaySettings s;
  s.trust = TlsTrust{std::move(pins), std::move(roots_pem), {NamedHost() + ":127.0.0.1"}};
  return s;
}

void LiveRelay::OpenBox(const Box& box) {
  Client client = NewClient(Base(), TestMode());
  Status opened = client.BoxOpen({}, box.secret);
  if (!opened) throw std::runtime_error(opened.error().Message());
}

}  // namespace zelvo::store::testing
