// A relay server started in process on a loopback port for one test, and
// the settings that make a relay client talk to it: in test mode through
// its loopback address, or, for the pin check, through the name
// "relay.zelvo.test" that the client resolves to 127.0.0.1.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "relay/relay_server.h"
#include "relay/test_pki.h"
#include "store/relay_client.h"

namespace zelvo::store::testing {

inline constexpr char kRelayName[] = "relay.zelvo.test";

// Two unrelated private roots, each with a leaf for loopback and kRelayName;
// made once per test program.
const relay::TestPki& TestRoot();
const relay::TestPki& OtherRoot();

struct Box {
  Bytes secret;
  Bytes addr;
};
Box NewBox();

// An envelope of a size the relay accepts.
Bytes Envelope(uint8_t fill, size_t size = 1024);

class LiveRelay {
 public:
  // Plain HTTP unless `pki` is given, whose leaf the relay then presents.
  // Long polls are held 300 ms and 24 connections are served at once unless
  // the options say otherwise.
  explicit LiveRelay(relay::RelayOptions options = {}, const relay::TestPki* pki = nullptr);

  relay::RelayServer& server() { return *server_; }
  relay::FaultSwitches& faults() { return server_->faults(); }
  int64_t Requests(const std::string& path) const { return server_->RequestCount(path); }

  // The relay's own loopback address ("http(s)://127.0.0.1:PORT").
  std::string Base() const { return server_->BaseUrl(); }
  // kRelayName with the relay's port, and an https base on it.
  std::string NamedHost() const;
  std::string NamedBase() const { return "https://" + NamedHost(); }

  // Test-mode settings for Base(): no pin check on loopback.
  RelaySettings TestMode() const;
  // Settings outside test mode that trust `roots_pem`, pin `pins` and
  // resolve kRelayName to 127.0.0.1.
  RelaySettings Pinned(std::vector<std::string> pins, std::string roots_pem) const;

  // Opens `box` on the relay directly, without a client.
  void OpenBox(const Box& box);

 private:
  std::unique_ptr<relay::RelayServer> server_;
};

}  // namespace zelvo::store::testing
