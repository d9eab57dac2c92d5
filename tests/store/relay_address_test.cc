/*
 * Checks with tables of addresses how a string becomes a RelayTarget, which either carries an
 * error in `refused` or a usable `base` with its `pin` flag. TargetForBase takes a full URL and a
 * test-mode switch that loosens its rules. TargetForPeerHost takes a bare host with an optional
 * port, has no such switch, and builds an https base itself.
 */
#include "store/relay_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/relay_errors.h"

namespace zelvo::store {
namespace {

TEST(TargetForBase, SchemeAndLoopbackDecideThePinCheckOnlyInTestMode) {
  struct Case {
    const char* base;
    bool test_mode;
    bool refused;
    bool pin;
  };
  // Outside test mode https is accepted with the pin check on, even for loopback, and http is
  // refused. Test mode admits http to any host and drops the pin check for it and for loopback
  // https; https to another host keeps the check.
  const std::vector<Case> cases = {
      {"https://relay.example", false, false, true},
      {"HTTPS://relay.example", false, false, true},
      {"https://127.0.0.1:8443", false, false, true},
      {"https://localhost", false, false, true},
      {"http://relay.example", false, true, true},
      {"http://127.0.0.1:8080", false, true, true},
      {"https://relay.example", true, false, true},
      {"HtTpS://relay.example", true, false, true},
      {"https://localhost:8443", true, false, false},
      {"https://127.0.0.2", true, false, false},
      {"https://[::1]:8443", true, false, false},
      {"http://127.0.0.1:8080", true, false, false},
      {"HTTP://relay.example", true, false, false},
      {"ftp://relay.example", true, true, true},
      {"file:///etc/passwd", true, true, true},
      {"relay.example", true, true, true},
      {"", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + (c.test_mode ? " (test mode)" : ""));
    RelayTarget t = TargetForBase(c.base, c.test_mode);
    EXPECT_EQ(t.refused.has_value(), c.refused);
    // The `pin` column is compared only for accepted addresses, so its value in a refused row has
    // no effect.
    if (c.refused) {
      EXPECT_TRUE(t.refused->Is(ErrRelayAddress()));
    } else {
      EXPECT_EQ(t.pin, c.pin);
    }
  }
}

TEST(TargetForBase, CutsEveryTrailingSlash) {
  EXPECT_EQ(TargetForBase("https://relay.example///", false).base, "https://relay.example");
  EXPECT_EQ(TargetForBase("https://relay.example/zelvo/", false).base, "https://relay.example/zelvo");
}

TEST(TargetForPeerHost, RefusesThisMachineItsLinkAndMalformedHosts) {
  const std::vector<std::string> allowed = {
      "relay.example", "relay.example:8443", "RELAY.example", "203.0.113.7", "203.0.113.7:443",
      "[2001:db8::1]", "[2001:db8::1]:8443",
  };
  for (const std::string& host : allowed) {
    SCOPED_TRACE(host);
    RelayTarget t = TargetForPeerHost(host);
    EXPECT_FALSE(t.refused.has_value());
    EXPECT_TRUE(t.pin);
    EXPECT_EQ(t.base, "https://" + host);
  }
  const std::vector<std::string> refused = {
      "localhost", "LOCALHOST", "localhost.", "localhost:8443", "box.localhost", "127.0.0.1", "127.0.0.1:443",
      "127.9.9.9", "127.1", "2130706433", "0x7f.1", "0.0.0.0", "169.254.169.254", "[::1]", "[::1]:443",
      "[0:0:0:0:0:0:0:1]", "[::]", "[fe80::1]", "[::ffff:127.0.0.1]", "[::ffff:169.254.1.1]",
      "",  // nothing at all
      "relay.example:0", "relay.example:65536", "relay.example:", "relay.example:http",
      "evil.example/path", "evil.example?x", "evil.example#x", "user@relay.example", "relay example",
      "relay.example:443/x", "[::1", "::1", "[2001:db8::1]x", "-relay.example", ".relay.example",
  };
  for (const std::string& host : refused) {
    SCOPED_TRACE(host);
    RelayTarget t = TargetForPeerHost(host);
    ASSERT_TRUE(t.refused.has_value());
    EXPECT_TRUE(t.refused->Is(ErrRelayAddress()));
  }
}

}  // namespace
}  // namespace zelvo::store
