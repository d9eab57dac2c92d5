// What the client decides before any request: refused addresses and
// arguments, deadlines. The client points at a closed loopback port, so a
// request that went out anyway would fail with a transport error instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "i18n/err.h"
#include "store/relay_client.h"
#include "store/relay_errors.h"

namespace zelvo::store {
namespace {

// Plain http to loopback is accepted only in test mode, so the tests that must get past the
// address check pair this base with testMode(), while the refusal test leaves test mode off.
constexpr char kClosedBase[] = "http://127.0.0.1:1";

RelaySettings testMode() {
  RelaySettings s;
  s.test_mode = true;
  return s;
}

TEST(FileWait, GrowsOneSecondPerWhole64KiBUpTo600Seconds) {
  struct Case {
    int64_t size;
    int64_t seconds;
  };
  // The wait is 75 s plus one second per whole 65,536 bytes, capped at 600 s. 16 MiB holds 256
  // such blocks, giving 75 + 256 = 331, while 64 MiB would give 75 + 1024 and meets the cap. One
  // byte short of a block adds nothing, and a negative size counts as zero.
  const std::vector<Case> cases = {
      {0, 75}, {65'535, 75}, {65'536, 76}, {16 << 20, 331}, {64 << 20, 600}, {int64_t{1} << 40, 600}, {-1, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(FileWait(c.size), std::chrono::seconds(c.seconds));
  }
}

TEST(ClientOffline, DownloadRefusesAddressesOutsideTheDownloadFolder) {
  // The slashes at the end are cut from the base, so the download folder is matched against the
  // base without them.
  Client client = NewClient(std::string(kClosedBase) + "///", testMode());
  EXPECT_EQ(client.Base(), kClosedBase);
  const std::string under = std::string(kClosedBase) + "/download/";
  // What follows the folder must be one plain name: separators, a query, a fragment, a percent
  // escape and ".." are all refused. The last three entries miss the folder itself, by another
  // host, by "/downloads/", which only resembles it, or by a different path.
  const std::vector<std::string> refused = {
      under,                                 // empty name
      under + "a/b",           under + "a\\b",     under + "a?b", under + "a#b", under + "a%2e",
      under + "..",            under + "a..b",     "http://127.0.0.2:1/download/app",
      std::string(kClosedBase) + "/downloads/app", std::string(kClosedBase) + "/v1/file/x",
  };
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    auto stream = client.Download({}, address);
    ASSERT_FALSE(stream.has_value());
    ASSERT_TRUE(i18n::Code(stream.error()).has_value());
    // This key shows that the refusal came before sending, since a request that went out ends in
    // err.core.net, as the last call of this test does.
    EXPECT_EQ(i18n::Code(stream.error())->k, "err.core.notUploadURL");
  }
  // An allowed name does go out, and meets the closed port.
  auto sent = client.Download({}, under + "versions.json");
  ASSERT_FALSE(sent.has_value());
  std::optional<i18n::Text> unreached = i18n::Code(sent.error());
  ASSERT_TRUE(unreached.has_value()) << sent.error().Message();
  EXPECT_EQ(unreached->k, "err.core.net");
}

TEST(ClientOffline, FileCallsRefuseBadIDsAndOversizedFilesUnsent) {
  Client client = NewClient(kClosedBase, testMode());
  // Padding, "/", "+" and "." are not allowed in a file ID, and a bad one is answered with the
  // same error as a missing box.
  for (std::string id : {"AAAAAAAAAAAAAAAAAAAAAA==", "AAAA/AAA", "AA+A", "a.b", "../x"}) {
    SCOPED_TRACE(id);
    auto got = client.FileGet({}, id);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().SameAs(core::ErrNoBox()));
  }
  // One past the upper limit and one below zero; the ID is well formed, so the size is the only
  // thing to refuse.
  for (int64_t size : {kMaxSizedFile + 1, int64_t{-1}}) {
    auto got = client.FileGetSized({}, "AAAAAAAAAAAAAAAAAAAAAA", size);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(core::ErrSize()));
  }
}

// Building a client from a refused address does not fail; the refusal is kept and comes back as
// the error of the calls made on it.
TEST(ClientOffline, ARefusedAddressFailsEveryCallUnsent) {
  RelaySettings in_use;  // not test mode: plain http is refused
  const std::vector<Client> clients = {NewClient(kClosedBase, in_use), NewPeerClient("127.0.0.1:1", in_use),
                                       NewPeerClient("localhost:1", in_use)};
  // The same 32 bytes serve as secret, box address and message, as the calls report the refused
  // address whatever they are given.
  const Bytes secret(32, 7);
  for (const Client& client : clients) {
    SCOPED_TRACE(client.Base());
    EXPECT_TRUE(client.BoxOpen({}, secret).error().Is(ErrRelayAddress()));
    EXPECT_TRUE(client.Put({}, secret, secret).error().Is(ErrRelayAddress()));
    EXPECT_TRUE(client.PutMany({}, {PutItem{secret, secret}}).error().Is(ErrRelayAddress()));
    EXPECT_TRUE(client.Get({}, secret, 0, true).error().Is(ErrRelayAddress()));
    EXPECT_TRUE(client.FilePut({}, secret, 1).error().Is(ErrRelayAddress()));
    EXPECT_TRUE(client.FileGet({}, "AAAA").error().Is(ErrRelayAddress()));
    EXPECT_TRUE(client.Turn({}, secret).error().Is(ErrRelayAddress()));
    // Built from the client's own base so that the address lies in its download folder, and the
    // error is the one for the relay address, not for the folder.
    EXPECT_TRUE(client.Download({}, client.Base() + "/download/x").error().Is(ErrRelayAddress()));
  }
}

TEST(ClientOffline, AStoppedTokenEndsTheCallBeforeItStarts) {
  Client client = NewClient(kClosedBase, testMode());
  std::stop_source stop;
  // The stop is requested before the call and the address is one that test mode accepts, so
  // ErrCancelled can only come from the token; a request sent to the closed port would give a
  // transport error.
  stop.request_stop();
  auto r = client.Get(stop.get_token(), Bytes(32, 1), 5, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().SameAs(ErrCancelled()));
}

}  // namespace
}  // namespace zelvo::store
