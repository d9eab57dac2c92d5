// With a data folder a restarted relay keeps everything it acknowledged.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding.h"
#include "base/json.h"
#include "crypto/random.h"
#include "relay/relay_fixture.h"
#include "relay/wire.h"

namespace zelvo::relay::testing {
namespace {

// Each test has a data folder of its own. The relay is a local variable of the test body, so it is
// already destroyed when TearDown removes the folder.
class Persistence : public ::testing::Test {
 protected:
  // Six random bytes become 8 base64url characters, which contain no slash and so are fit for a
  // folder name.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("relay-data-" + Base64Url(crypto::Rand(6)));
  void TearDown() override { std::filesystem::remove_all(dir); }
  RelayOptions Options() {
    RelayOptions o;
    o.data_dir = dir;
    return o;
  }
};

// Reads from 0 without waiting, so it returns what has not been acknowledged yet. An undecodable
// reply fails the test and gives an empty list.
GetReply Read(RelayFixture& fx, const TestBox& box) {
  HttpReply r = fx.Get(box, 0, false);
  EXPECT_EQ(r.status, 200) << r.body;
  return json::Decode<GetReply>(r.body).value_or(GetReply{});
}

TEST_F(Persistence, RestartKeepsMailboxesMessagesAndNumbering) {
  RelayFixture fx(Options());
  TestBox kept = NewBox(), closed = NewBox(), invite = NewBox();
  ASSERT_EQ(fx.Open(kept).status, 200);
  ASSERT_EQ(fx.Open(closed).status, 200);
  ASSERT_EQ(fx.Open(invite, true).status, 200);
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_EQ(fx.Put(kept, Envelope(1024, i)).status, 200);
  ASSERT_EQ(fx.Put(invite, Envelope(16384, 9)).status, 200);
  ASSERT_EQ(fx.Put(closed, Envelope(1024, 1)).status, 200);
  GetReply before = Read(fx, kept);
  ASSERT_EQ(before.msgs.size(), 3u);
  // Removals have to survive the restart as well as additions: the acknowledged message must not
  // come back and the closed mailbox must stay closed.
  ASSERT_EQ(fx.Ack(kept, before.msgs[0].id).status, 200);
  ASSERT_EQ(fx.Close(closed).status, 200);

  fx.Restart();

  GetReply after = Read(fx, kept);
  ASSERT_EQ(after.msgs.size(), 2u);
  // The first of three was acknowledged, so the list now starts at the old second message and ends
  // with the one filled with 3.
  EXPECT_EQ(after.msgs[0].id, before.msgs[1].id);
  EXPECT_EQ(after.msgs[1].data, Bytes(1024, 3));
  EXPECT_EQ(Read(fx, invite).msgs.size(), 1u);
  EXPECT_EQ(fx.Get(closed, 0, false).status, 404);

  ASSERT_EQ(fx.Put(kept, Envelope(1024, 4)).status, 200);
  EXPECT_EQ(Read(fx, kept).msgs.back().id, before.msgs[2].id + 1);
  // A box opened again after the restart does not reuse numbers of the closed one.
  ASSERT_EQ(fx.Open(closed).status, 200);
  ASSERT_EQ(fx.Put(closed, Envelope(1024, 1)).status, 200);
  // The bar is the third number given out in the other mailbox. A reopened mailbox has to start
  // above it rather than from 1 again.
  EXPECT_GT(Read(fx, closed).msgs[0].id, before.msgs[2].id);
}

TEST_F(Persistence, RestartKeepsFilesAndTheirDownloadCounts) {
  RelayFixture fx(Options());
  std::string body(262144, 'z');
  HttpReply up = fx.PutFile("?n=2", body);
  ASSERT_EQ(up.status, 200) << up.body;
  std::string id = json::Decode<FileReply>(up.body)->id;
  ASSERT_EQ(fx.GetPath("/v1/file/" + id).status, 200);
  // Waits until the first download has been counted. Restarting earlier could catch the relay
  // before the count was recorded.
  ASSERT_TRUE(Eventually([&] { return fx.relay().files().Info(id)->remaining == 1; }));

  fx.Restart();

  ASSERT_TRUE(fx.relay().files().Info(id));
  EXPECT_EQ(fx.relay().files().Info(id)->remaining, 1);
  HttpReply last = fx.GetPath("/v1/file/" + id);
  ASSERT_EQ(last.status, 200);
  EXPECT_EQ(last.body, body);
  // The stored file is deleted once its last download is done. Waiting for that makes sure the
  // second restart finds nothing to load.
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(dir / "files" / id); }));

  fx.Restart();
  EXPECT_EQ(fx.GetPath("/v1/file/" + id).status, 404);
}

TEST_F(Persistence, RetentionDropsOldMessagesAndExpiredInviteBoxes) {
  // Declared before the relay, which holds a pointer to it, so that it outlives it.
  ManualClock clock;
  RelayOptions options = Options();
  options.clock = &clock;
  RelayFixture fx(options);
  TestBox regular = NewBox(), invite = NewBox();
  ASSERT_EQ(fx.Open(regular).status, 200);
  ASSERT_EQ(fx.Open(invite, true).status, 200);
  ASSERT_EQ(fx.Put(regular, Envelope(1024, 1)).status, 200);
  // 29 days are 2505600000 ms, more than a 32-bit int can hold, so LL makes the whole product
  // 64-bit.
  clock.Advance(29LL * 24 * 3600 * 1000);
  ASSERT_EQ(fx.Put(regular, Envelope(1024, 2)).status, 200);
  clock.Advance(2LL * 24 * 3600 * 1000);
  // It is now day 31: the first message is 31 days old and the second 2 days old. The invite
  // mailbox disappears altogether, while the regular one, opened at the same time, just loses its
  // old message.
  fx.relay().Sweep();
  EXPECT_EQ(fx.Get(invite, 0, false).status, 404);
  GetReply left = Read(fx, regular);
  ASSERT_EQ(left.msgs.size(), 1u);
  EXPECT_EQ(left.msgs[0].data, Bytes(1024, 2));

  // What the sweep dropped must be gone from the data folder too, or the restart would bring it
  // back.
  fx.Restart();
  EXPECT_EQ(Read(fx, regular).msgs.size(), 1u);
  EXPECT_EQ(fx.Get(invite, 0, false).status, 404);
}

}  // namespace
}  // namespace zelvo::relay::testing
