// Root pinning and the hosts a peer may name, against a live HTTPS relay
// reached as "relay.zelvo.test", which the client resolves to 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/live_relay.h"
#include "store/relay_errors.h"

namespace zelvo::store {
namespace {

using testing::Box;
using testing::LiveRelay;
using testing::NewBox;
using testing::OtherRoot;
using testing::TestRoot;

// A pin of a key that signs nothing here.
const std::string kStrangerPin = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=";

// Each test gets its own relay, whose chain ends in TestRoot, and its own box, so request counts
// start from zero in every test.
class RelayPins : public ::testing::Test {
 protected:
  LiveRelay relay_{{}, &TestRoot()};
  Box box_ = NewBox();
};

TEST_F(RelayPins, AChainEndingInAPinnedRootPasses) {
  // The matching pin stands first in one list and last in the other: a match at either place has
  // to be enough.
  for (const std::vector<std::string>& pins :
       {std::vector<std::string>{TestRoot().root_pin, kStrangerPin}, {kStrangerPin, TestRoot().root_pin}}) {
    Client client = NewClient(relay_.NamedBase(), relay_.Pinned(pins, TestRoot().root_pem));
    Status opened = client.BoxOpen({}, box_.secret);
    EXPECT_TRUE(opened) << opened.error().Message();
  }
}

TEST_F(RelayPins, AWrongPinFailsWithThePinningError) {
  // TestRoot is trusted here, so the normal verification has nothing to object to and the failure
  // can come from the pins alone.
  Client client = NewClient(relay_.NamedBase(), relay_.Pinned({kStrangerPin, OtherRoot().root_pin}, TestRoot().root_pem));
  Status opened = client.BoxOpen({}, box_.secret);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrPinning()));
  // The refusal comes before the request: the relay never saw the call that would have carried the
  // box secret.
  EXPECT_EQ(relay_.Requests("/v1/box/open"), 0);
}

TEST_F(RelayPins, ATrustedRootThatIsNotPinnedFails) {
  // Both roots are trusted, so the normal verification passes; only the
  // other root is pinned.
  std::string both = OtherRoot().root_pem + TestRoot().root_pem;
  Client refused = NewClient(relay_.NamedBase(), relay_.Pinned({OtherRoot().root_pin}, both));
  EXPECT_TRUE(refused.BoxOpen({}, box_.secret).error().Is(ErrPinning()));

  // The same pins and trusted roots pass against a relay whose chain ends in the other root, so it
  // is the chain presented that decides, not the settings.
  LiveRelay other({}, &OtherRoot());
  Client passes = NewClient(other.NamedBase(), other.Pinned({OtherRoot().root_pin}, both));
  EXPECT_TRUE(passes.BoxOpen({}, box_.secret));
}

TEST_F(RelayPins, AnUntrustedRootFailsTheNormalVerificationFirst) {
  // The reverse of the test above: the right root is pinned but not trusted. A matching pin does
  // not replace normal verification, and the error is not the pinning one.
  Client client = NewClient(relay_.NamedBase(), relay_.Pinned({TestRoot().root_pin}, OtherRoot().root_pem));
  Status opened = client.BoxOpen({}, box_.secret);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().Is(ErrPinning()));
}

TEST_F(RelayPins, TheSchemeIsComparedWithoutRegardToCase) {
  // The stranger's pin makes the check visible: if "HTTPS" were not recognised as https and the
  // pins were skipped, no pinning error would come back.
  std::string base = "HTTPS://" + relay_.NamedHost();
  Client client = NewClient(base, relay_.Pinned({kStrangerPin}, TestRoot().root_pem));
  EXPECT_TRUE(client.BoxOpen({}, box_.secret).error().Is(ErrPinning()));
}

TEST_F(RelayPins, LoopbackSkipsThePinOnlyForTheConfiguredBaseInTestMode) {
  RelaySettings wrong_pin = relay_.Pinned({kStrangerPin}, TestRoot().root_pem);
  Client in_use = NewClient(relay_.Base(), wrong_pin);  // https://127.0.0.1:PORT
  EXPECT_TRUE(in_use.BoxOpen({}, box_.secret).error().Is(ErrPinning()));

  // Base and pin stay the same as for in_use; the changed flag alone turns the refusal into a
  // pass.
  wrong_pin.test_mode = true;
  Client test_mode = NewClient(relay_.Base(), wrong_pin);
  EXPECT_TRUE(test_mode.BoxOpen({}, box_.secret));
  Client named = NewClient(relay_.NamedBase(), wrong_pin);  // not loopback: pinned even in test mode
  EXPECT_TRUE(named.BoxOpen({}, box_.secret).error().Is(ErrPinning()));
}

TEST_F(RelayPins, EveryKindOfCallSharesTheOneConnection) {
  relay::RelayOptions options;
  // The process id keeps test runs that share the temp directory apart.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zelvo-conn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // relay starts to serve the directory.
  std::ofstream(dir / "versions.json") << "{}";
  options.downloads_dir = dir;
  LiveRelay relay(options, &TestRoot());
  Client client = NewClient(relay.NamedBase(), relay.Pinned({TestRoot().root_pin}, TestRoot().root_pem));

  // The calls follow a box's life, from opening through put and get to the final ack, with the
  // file and download calls in between.
  ASSERT_TRUE(client.BoxOpen({}, box_.secret));
  ASSERT_TRUE(client.Put({}, box_.addr, testing::Envelope(1)));
  ASSERT_TRUE(client.Get({}, box_.secret, 0, true));
  Bytes blob(kFileUnit, 3);
  Result<std::string> id = client.FilePutSized({}, blob, 3);  // the sibling without a time-out
  ASSERT_TRUE(id);
  ASSERT_TRUE(client.FileGetSized({}, *id, kFileUnit));
  ASSERT_TRUE(client.FileGet({}, *id));
  auto stream = client.Download({}, client.Base() + "/download/versions.json");
  ASSERT_TRUE(stream);
  uint8_t buf[16];
  // An error counts as 0 bytes here, so the loop ends on a failed read as well as at the end of
  // the stream.
  while ((*stream)->Read(buf).value_or(0) > 0) {
  }
  // Lets the download go before the last call, so that Ack runs with no stream still held.
  stream->reset();
  ASSERT_TRUE(client.Ack({}, box_.secret, 1));
  EXPECT_EQ(relay.server().ConnectionCount(), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(RelayPins, PeerHostsArePinnedAndNeverThisMachine) {
  RelaySettings settings = relay_.Pinned({TestRoot().root_pin}, TestRoot().root_pem);
  settings.test_mode = true;  // even in test mode
  Client peer = NewPeerClient(relay_.NamedHost(), settings);
  EXPECT_TRUE(peer.BoxOpen({}, box_.secret));

  settings.trust.pins = {kStrangerPin};
  Client wrong = NewPeerClient(relay_.NamedHost(), settings);
  EXPECT_TRUE(wrong.BoxOpen({}, box_.secret).error().Is(ErrPinning()));

  std::string port = std::to_string(relay_.server().port());
  // The peer call that passed above was counted, so the count is cleared to make the zero below
  // speak for the refused hosts alone.
  relay_.server().ResetRequestCounts();
  for (const std::string& host : {"localhost:" + port, "127.0.0.1:" + port, "127.1:" + port, "[::1]:" + port,
                                  "[::ffff:127.0.0.1]:" + port, "169.254.0.1:" + port, "0.0.0.0:" + port}) {
    SCOPED_TRACE(host);
    Client refused = NewPeerClient(host, settings);
    // The settings still hold the stranger's pin. ErrRelayAddress instead of ErrPinning shows that
    // the address is judged before any certificate is.
    EXPECT_TRUE(refused.BoxOpen({}, box_.secret).error().Is(ErrRelayAddress()));
  }
  EXPECT_EQ(relay_.Requests("/v1/box/open"), 0);
}

}  // namespace
}  // namespace zelvo::store
